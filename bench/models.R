# The benchmark cases: models, data, the raw .C arguments, and the same
# model for the peers.

# The thirty .C arguments of a model, its starting values and data, by the
# table the tests use.
source("tests/testthat/helper-kfilter.R")
c_args <- function(model, init, y, x) {
  d <- model$dims
  nt <- NROW(y); nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  z <- kfilter_sizes(list(nt = nt, nm = nm, ne = ne, ny = ny, nx = nx))
  fill <- function(n, head) c(head, double(n - length(head)))
  out <- lapply(z, double)
  out[c("c", "H", "B", "K", "G", "R", "W", "p")] <-
    lapply(unclass(model)[c("c", "H", "B", "K", "G", "R", "W", "p")], as.double)
  out$pr <- fill(z[["pr"]], init$prob)
  out$auc <- fill(z[["auc"]], init$state)
  out$Puc <- fill(z[["Puc"]], init$cov)
  out$y <- as.double(t(matrix(y, nt)))
  out$x <- if (nx) as.double(t(matrix(x, nt))) else double(0)
  kfilter_args(c(list(nt = nt, nm = nm, ne = ne, ny = ny, nx = nx), out), trace = 0L)
}

sticky <- function(nm, stay = 0.9) {
  if (nm == 1) return(matrix(1, 1, 1))
  p <- matrix((1 - stay) / (nm - 1), nm, nm)
  diag(p) <- stay
  p
}

# A random stable model with the given dimensions; data simulated from it.
# With intercept = TRUE the one input is a column of ones (a switching mean).
random_case <- function(ne, ny, nx, nm, nt, seed = 1, intercept = FALSE) {
  set.seed(seed)
  regimes <- seq_len(nm)
  H <- lapply(regimes, function(j) {
    Q <- qr.Q(qr(matrix(rnorm(ne * ne), ne)))
    Q %*% diag(runif(ne, 0.2, 0.8), ne) %*% t(Q)
  })
  model <- ms_model(
    p = sticky(nm),
    c = lapply(regimes, function(j) rnorm(ne, sd = 0.3)),
    H = H, G = diag(ne), K = diag(0.2, ne),
    W = matrix(rnorm(ny * ne, sd = 0.5), ny, ne),
    B = if (nx) lapply(regimes, function(j) matrix(rnorm(ny * nx), ny, nx)),
    R = lapply(regimes, function(j) diag(0.5 * j, ny)))
  x <- if (intercept) matrix(1, nt, 1) else if (nx) matrix(rnorm(nt * nx), nt, nx)
  sim <- ms_simulate(model, nt, x, init = ms_init(cov = diag(ne)), seed = seed)
  make_case(model, sim$y, x, ms_init(cov = diag(ne)))
}

make_case <- function(model, y, x, init) {
  full <- dravon:::resolve_init(init, model, "bench")
  d <- model$dims
  list(dims = list(ne = d[["ne"]], ny = d[["ny"]], nx = d[["nx"]], nm = d[["nm"]],
                   nt = NROW(y)),
       model = model, y = y, x = x, init = init,
       args = c_args(model, full, y, x), full_init = full)
}

fedfunds_case <- function() {
  e <- new.env()
  data(fedfunds, package = "dravon", envir = e)
  p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
  model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2)
  case <- make_case(model, as.numeric(e$fedfunds), rep(1, length(e$fedfunds)), NULL)
  case$sm <- list(kind = "regression", data = as.numeric(e$fedfunds),
                  params = c("p[0->0]" = 0.9820939, "p[1->0]" = 0.0503587,
                             const.0 = 3.70877, const.1 = 9.556793,
                             sigma2 = 2.107562^2))
  names(case$sm$params)[3:4] <- c("const[0]", "const[1]")
  case
}

# Two-regime AR(2) cycle: a[t] = (c_t, c_{t-1}), switching mean in B.
ar2_cycle_case <- function(nt = 151) {
  H <- matrix(c(1.3, 1, -0.5, 0), 2)
  model <- ms_model(p = matrix(c(0.95, 0.05, 0.1, 0.9), 2), H = H,
                    G = diag(2), K = diag(c(0.5, 0)), W = matrix(c(1, 0), 1),
                    B = list(-1, 1), R = 0.1)
  x <- rep(1, nt)
  init <- ms_init(cov = diag(2))
  sim <- ms_simulate(model, nt, x, init = init, seed = 2)
  make_case(model, sim$y, x, init)
}

# AR(4) with a switching intercept through 16 composite regimes (the regime
# of t and of the three time points before it); a sparse transition matrix.
ar4_composite_case <- function(nt = 131) {
  P2 <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  states <- as.matrix(expand.grid(rep(list(1:2), 4)))  # S_t, S_t-1, S_t-2, S_t-3
  key <- apply(states, 1, paste, collapse = "")
  p <- matrix(0, 16, 16)
  for (from in 1:16) for (s in 1:2) {
    to <- match(paste(c(s, states[from, 1:3]), collapse = ""), key)
    p[to, from] <- P2[s, states[from, 1]]
  }
  H <- rbind(c(0.4, 0.2, 0.1, 0.05), cbind(diag(3), 0))
  model <- ms_model(p = p, H = H, G = diag(4), K = diag(c(1, 0, 0, 0)),
                    W = matrix(c(1, 0, 0, 0), 1),
                    B = lapply(1:16, function(k) c(-1, 1)[states[k, 1]]), R = 0.01)
  x <- rep(1, nt)
  init <- ms_init(prob = rep(1 / 16, 16), cov = diag(4))
  sim <- ms_simulate(model, nt, x, init = init, seed = 3)
  make_case(model, sim$y, x, init)
}

# One AR(2) factor with a switching mean and four AR(2) idiosyncratic
# errors: a = (f, f-1, e1, e1-1, ..., e4, e4-1), ne = 10, block-companion H,
# y_r = l_r f + e_r (8 non-zero loadings); only c switches.
structured_dfm_case <- function(nt = 480, seed = 7) {
  set.seed(seed)
  companion <- function(phi) matrix(c(phi[1], 1, phi[2], 0), 2)
  blocks <- list(companion(c(1.1, -0.3)), companion(c(0.5, -0.2)),
                 companion(c(0.3, 0.1)), companion(c(-0.2, 0.2)),
                 companion(c(0.6, -0.3)))
  H <- matrix(0, 10, 10)
  for (b in 1:5) H[2 * b - 1:0, 2 * b - 1:0] <- blocks[[b]]
  W <- matrix(0, 4, 10)
  W[, 1] <- c(0.8, 0.6, 1.0, 0.4)
  W[cbind(1:4, c(3, 5, 7, 9))] <- 1
  mu <- c(-1, 0.5) * (1 - 1.1 + 0.3)
  model <- ms_model(p = sticky(2, 0.95),
                    c = lapply(mu, function(m) c(m, rep(0, 9))),
                    H = H, G = diag(10),
                    K = diag(c(1, 0, 0.3, 0, 0.3, 0, 0.3, 0, 0.3, 0)),
                    W = W, R = diag(0.01, 4))
  init <- ms_init(cov = diag(10))
  sim <- ms_simulate(model, nt, init = init, seed = seed)
  make_case(model, sim$y, NULL, init)
}

# Local linear trend with three regimes of the level and slope variances.
trend_case <- function(nt = 1000, seed = 8) {
  model <- ms_model(p = sticky(3, 0.95), H = matrix(c(1, 0, 1, 1), 2),
                    G = diag(2), W = matrix(c(1, 0), 1), R = 1,
                    K = list(diag(c(0.1, 0.001)), diag(c(1, 0.01)),
                             diag(c(5, 0.1))))
  init <- ms_init(cov = diag(c(100, 1)))
  sim <- ms_simulate(model, nt, init = init, seed = seed)
  make_case(model, sim$y, NULL, init)
}

# Hamilton's series, the package's data set.
rgnp_series <- function() {
  e <- new.env()
  utils::data("rgnp", package = "dravon", envir = e)
  e$rgnp
}

# ms_ar set-up with parameters in the published (natural) form.
ar_theta <- function(p00, p10, mu, phi, sigma2) {
  p <- matrix(c(p00, 1 - p00, p10, 1 - p10), 2)
  c(dravon:::eta_from_transition(p), mu, phi, log(sigma2))
}

# Hamilton's AR(4) (switching mean) at his estimates, and AR(1)/AR(2) with a
# switching mean and switching AR coefficients at fixed parameters; `sm`
# names the same parameters for statsmodels' MarkovAutoregression.
hamilton_cases <- function() {
  y <- rgnp_series()
  if (is.null(y)) return(list())
  one <- function(order, switching, theta, sm, kind) {
    setup <- ms_ar(y, order = order, k = 2, switching = switching)
    b <- setup$build(theta)
    case <- make_case(b$model, setup$y, setup$x, b$init)
    case$setup <- setup
    case$theta <- unname(theta)
    case$sm <- list(kind = kind, params = sm, data = as.numeric(y))
    case
  }
  s2 <- exp(-0.262658)^2
  ham <- c(0.013486, -0.057521, -0.246983, -0.212923)
  list(
    hamilton_ar4 = one(4, "mean", ar_theta(0.754673, 0.095915,
                                           c(-0.358811, 1.163516), ham, s2),
                       c("p[0->0]" = 0.754673, "p[1->0]" = 0.095915,
                         "const[0]" = -0.358811, "const[1]" = 1.163516,
                         sigma2 = s2, ar.L1 = ham[1], ar.L2 = ham[2],
                         ar.L3 = ham[3], ar.L4 = ham[4]), "ar4"),
    rgnp_ar1_switching = one(1, c("mean", "ar"),
                             ar_theta(0.75, 0.1, c(-0.4, 1.2), c(0.1, 0.3), 0.6),
                             c("p[0->0]" = 0.75, "p[1->0]" = 0.1,
                               "const[0]" = -0.4, "const[1]" = 1.2, sigma2 = 0.6,
                               "ar.L1[0]" = 0.1, "ar.L1[1]" = 0.3), "ar1s"),
    rgnp_ar2_switching = one(2, c("mean", "ar"),
                             ar_theta(0.75, 0.1, c(-0.4, 1.2),
                                      c(0.1, -0.1, 0.3, -0.05), 0.6),
                             c("p[0->0]" = 0.75, "p[1->0]" = 0.1,
                               "const[0]" = -0.4, "const[1]" = 1.2, sigma2 = 0.6,
                               "ar.L1[0]" = 0.1, "ar.L1[1]" = 0.3,
                               "ar.L2[0]" = -0.1, "ar.L2[1]" = -0.05), "ar2s"))
}

bench_cases <- function(quick = FALSE) {
  cases <- list(
    fedfunds = fedfunds_case(),
    ar2_cycle = ar2_cycle_case(),
    ar4_16_regimes = ar4_composite_case(),
    dynamic_factor = random_case(12, 4, 1, 2, 480, seed = 4, intercept = TRUE),
    structured_dfm = structured_dfm_case(),
    trend_3_regimes = trend_case(),
    large = random_case(20, 6, 2, 3, if (quick) 200 else 1000, seed = 5))
  sweep_ne <- if (quick) c(1, 8, 24) else c(1, 2, 4, 8, 12, 16, 20, 24)
  for (ne in sweep_ne) cases[[sprintf("sweep_ne_%d", ne)]] <- random_case(ne, 1, 0, 2, 200)
  for (nt in if (quick) c(100, 1000) else c(100, 1000, 10000))
    cases[[sprintf("sweep_nt_%d", nt)]] <- random_case(2, 1, 0, 2, nt)
  for (nm in if (quick) c(1, 8) else c(1, 2, 4, 8))
    cases[[sprintf("sweep_nm_%d", nm)]] <- random_case(2, 1, 0, nm, 200)
  cases$nile_local_level <- nile_case()
  cases$four_state <- random_case(4, 1, 0, 1, 200, seed = 6)
  cases <- c(cases, hamilton_cases())
  lapply(cases, add_peers)
}

nile_case <- function() {
  model <- ms_model(p = 1, H = 1, G = 1, K = 1469.1, W = 1, R = 15099)
  make_case(model, as.numeric(datasets::Nile), NULL, ms_init(cov = 1e7))
}

# G K G' of regime j.
noise_cov <- function(model, j) {
  G <- model$G[, , j]; K <- model$K[, , j]
  G %*% K %*% t(G)
}

# kimfilter: a[t] = Dm + Fm a[t-1] + e, y = Am + Hm a + betaO Xo + e, with
# Pm[to, from] as ours, B0, P0 the estimate before the first prediction and
# the chain's ergodic distribution at the start. Its log-likelihood leaves
# out the constant -(ny/2) log(2 pi) of every observed time point (checked on
# one-regime models), and its betaO does not switch with the regime, so a
# switching mean goes into Am, which needs the inputs to be one column of
# ones. `kim_ll` maps its log-likelihood to ours.
kim_setup <- function(case) {
  if (!have("kimfilter")) return(NULL)
  m <- case$model; d <- case$dims; init <- case$full_init
  ne <- d$ne; ny <- d$ny; nm <- d$nm; nx <- d$nx
  ones <- nx == 1 && all(case$x == 1)
  cube <- function(x, r, c) array(as.double(x), c(r, c, nm))
  ssm <- list(B0 = cube(init$state, ne, 1), P0 = cube(init$cov, ne, ne),
              Dm = cube(m$c, ne, 1),
              Am = if (ones) cube(m$B, ny, 1) else cube(0, ny, 1),
              Fm = cube(m$H, ne, ne), Hm = cube(m$W, ny, ne),
              Qm = array(unlist(lapply(seq_len(nm), function(j) noise_cov(m, j))),
                         c(ne, ne, nm)),
              Rm = cube(m$R, ny, ny), Pm = matrix(m$p, nm, nm),
              betaO = if (nx && !ones) cube(m$B, ny, nx) else cube(0, ny, 1),
              betaS = cube(0, ne, 1))
  yt <- t(matrix(case$y, d$nt))
  Xo <- if (nx && !ones) t(matrix(case$x, d$nt)) else NULL
  function() kimfilter::kim_filter(ssm, yt, Xo = Xo)
}

kim_ll <- function(case, out) {
  observed <- sum(stats::complete.cases(matrix(case$y, case$dims$nt)))
  as.numeric(out$lnl) - observed * case$dims$ny / 2 * log(2 * pi)
}

# FKF (one regime): a0 and P0 are the first prediction.
fkf_setup <- function(case) {
  d <- case$dims
  if (d$nm != 1 || !have("FKF")) return(NULL)
  m <- case$model; init <- case$full_init
  H <- matrix(m$H, d$ne); Q <- noise_cov(m, 1)
  a0 <- as.double(m$c + H %*% init$state)
  P0 <- H %*% matrix(init$cov, d$ne) %*% t(H) + Q
  ct <- if (d$nx) matrix(m$B, d$ny) %*% t(matrix(case$x, d$nt)) else matrix(0, d$ny, 1)
  yt <- t(matrix(case$y, d$nt))
  function() FKF::fkf(a0 = a0, P0 = P0, dt = matrix(m$c, d$ne, 1), ct = ct,
                      Tt = H, Zt = matrix(m$W, d$ny), HHt = Q,
                      GGt = matrix(m$R, d$ny), yt = yt)
}

# stats::KalmanLike (one regime, one series, no inputs): a and Pn are the
# first prediction. It returns Lik = (log s2 + mean log F) / 2 with s2 the
# mean of v^2 / F; `kalman_ll` rebuilds the full log-likelihood from the two.
kalmanlike_setup <- function(case) {
  d <- case$dims
  if (d$nm != 1 || d$ny != 1 || d$nx != 0) return(NULL)
  m <- case$model; init <- case$full_init
  H <- matrix(m$H, d$ne); Q <- noise_cov(m, 1)
  mod <- list(T = H, Z = as.double(m$W), h = as.double(m$R), V = Q,
              a = as.double(m$c + H %*% init$state),
              P = matrix(0, d$ne, d$ne),
              Pn = H %*% matrix(init$cov, d$ne) %*% t(H) + Q)
  y <- as.double(case$y)
  function() stats::KalmanLike(y, mod, nit = 0L, update = FALSE)
}

kalman_ll <- function(case, out) {
  n <- sum(!is.na(case$y))
  -0.5 * n * (log(2 * pi) + 2 * out$Lik - log(out$s2) + out$s2)
}

add_peers <- function(case) {
  case$kim <- kim_setup(case)
  case$fkf <- fkf_setup(case)
  case$kalman <- kalmanlike_setup(case)
  if (!is.null(case$kim) && inherits(try(case$kim(), silent = TRUE), "try-error"))
    case$kim <- NULL
  case
}
