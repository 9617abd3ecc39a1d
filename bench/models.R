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
random_case <- function(ne, ny, nx, nm, nt, seed = 1) {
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
  x <- if (nx) matrix(rnorm(nt * nx), nt, nx)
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
  make_case(model, as.numeric(e$fedfunds), rep(1, length(e$fedfunds)), NULL)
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

bench_cases <- function(quick = FALSE) {
  cases <- list(
    fedfunds = fedfunds_case(),
    ar2_cycle = ar2_cycle_case(),
    ar4_16_regimes = ar4_composite_case(),
    dynamic_factor = random_case(12, 4, 1, 2, 480, seed = 4),
    large = random_case(20, 6, 2, 3, if (quick) 200 else 1000, seed = 5))
  sweep_ne <- if (quick) c(1, 8, 24) else c(1, 2, 4, 8, 12, 16, 20, 24)
  for (ne in sweep_ne) cases[[sprintf("sweep_ne_%d", ne)]] <- random_case(ne, 1, 0, 2, 200)
  for (nt in if (quick) c(100, 1000) else c(100, 1000, 10000))
    cases[[sprintf("sweep_nt_%d", nt)]] <- random_case(2, 1, 0, 2, nt)
  for (nm in if (quick) c(1, 8) else c(1, 2, 4, 8))
    cases[[sprintf("sweep_nm_%d", nm)]] <- random_case(2, 1, 0, nm, 200)
  cases$nile_local_level <- nile_case()
  cases$four_state <- random_case(4, 1, 0, 1, 200, seed = 6)
  lapply(cases, add_peers)
}

nile_case <- function() {
  model <- ms_model(p = 1, H = 1, G = 1, K = 1469.1, W = 1, R = 15099)
  make_case(model, as.numeric(datasets::Nile), NULL, ms_init(cov = 1e7))
}

cpu_ghz <- function() {
  mhz <- suppressWarnings(as.numeric(sub(".*: ", "", grep("^cpu MHz",
    readLines("/proc/cpuinfo"), value = TRUE))))
  if (length(mhz) && all(is.finite(mhz))) median(mhz) / 1000 else NA
}

# G K G' of regime j.
noise_cov <- function(model, j) {
  G <- model$G[, , j]; K <- model$K[, , j]
  G %*% K %*% t(G)
}

# kimfilter: a[t] = Dm + Fm a[t-1] + e, y = Am + Hm a + betaO Xo + e, with
# Pm[to, from] as ours and B0, P0 the estimate before the first prediction.
kim_setup <- function(case) {
  if (!have("kimfilter")) return(NULL)
  m <- case$model; d <- case$dims; init <- case$full_init
  ne <- d$ne; ny <- d$ny; nm <- d$nm; nx <- d$nx
  cube <- function(x, r, c) array(as.double(x), c(r, c, nm))
  ssm <- list(B0 = cube(init$state, ne, 1), P0 = cube(init$cov, ne, ne),
              Dm = cube(m$c, ne, 1), Am = cube(0, ny, 1), Fm = cube(m$H, ne, ne),
              Hm = cube(m$W, ny, ne),
              Qm = array(unlist(lapply(seq_len(nm), function(j) noise_cov(m, j))),
                         c(ne, ne, nm)),
              Rm = cube(m$R, ny, ny), Pm = matrix(m$p, nm, nm),
              betaO = if (nx) cube(m$B, ny, nx) else cube(0, ny, 1),
              betaS = cube(0, ne, 1))
  yt <- t(matrix(case$y, d$nt))
  Xo <- if (nx) t(matrix(case$x, d$nt)) else NULL
  function() kimfilter::kim_filter(ssm, yt, Xo = Xo)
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

add_peers <- function(case) {
  case$kim <- kim_setup(case)
  case$fkf <- fkf_setup(case)
  if (!is.null(case$kim) && inherits(try(case$kim(), silent = TRUE), "try-error"))
    case$kim <- NULL
  case
}

peer_logliks <- function(name, case) {
  ours <- ms_loglik(case$model, case$y, case$x, case$init)
  kim <- if (!is.null(case$kim)) {
    out <- case$kim()
    as.numeric(out$lnl)
  } else NA
  fkf <- if (!is.null(case$fkf)) case$fkf()$logLik else NA
  data.frame(case = name, dravon = ours, kimfilter = kim, FKF = fkf,
             FKF_rel_diff = abs(ours - fkf) / abs(fkf))
}
