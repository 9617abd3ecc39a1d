# KFAS (CRAN, installed into bench/lib by `make bench`) as the peer of the
# one-regime models: its a1 and P1 are the first prediction, c + H a0 and
# H P0 H' + G K G', and with a diagonal R it treats the series one at a time.
# NULL without KFAS or for a model of several regimes or with inputs.
kfas_setup <- function(case) {
  d <- case$dims
  if (!have("KFAS") || d$nm != 1 || d$nx != 0) return(NULL)
  m <- case$model; init <- case$full_init
  H <- matrix(m$H, d$ne); Q <- noise_cov(m, 1)
  a1 <- matrix(m$c + H %*% init$state, d$ne)
  P1 <- H %*% matrix(init$cov, d$ne) %*% t(H) + Q
  y <- matrix(case$y, d$nt)
  # SSModel finds its SSMcustom term by name, unqualified
  SSMcustom <- KFAS::SSMcustom
  model <- KFAS::SSModel(y ~ -1 + SSMcustom(
    Z = matrix(m$W, d$ny), T = H, R = diag(d$ne), Q = Q, a1 = a1, P1 = P1,
    P1inf = matrix(0, d$ne, d$ne)), H = matrix(m$R, d$ny))
  function() stats::logLik(model)
}

# A one-regime model with a dense H and W and no intercept (KFAS's models
# have none), data simulated from it.
dense_case <- function(ne, ny, nt, seed = 1) {
  set.seed(seed)
  Q <- qr.Q(qr(matrix(rnorm(ne * ne), ne)))
  model <- ms_model(p = 1, H = Q %*% diag(runif(ne, 0.2, 0.8), ne) %*% t(Q),
                    G = diag(ne), K = diag(0.2, ne),
                    W = matrix(rnorm(ny * ne, sd = 0.5), ny, ne),
                    R = diag(0.5, ny))
  init <- ms_init(cov = diag(ne))
  make_case(model, ms_simulate(model, nt, init = init, seed = seed)$y, NULL, init)
}
