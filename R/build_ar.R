# Markov-switching autoregression (Hamilton 1989) --------------------------
#
#   y[t] - mu[S[t]] = sum_{l = 1..q} phi_l (y[t-l] - mu[S[t-l]]) + e[t],
#   e[t] ~ N(0, sigma2[S[t]]),
#
# as a state-space model with the state a[t] = (z[t], ..., z[t-q+1]) of
# deviations z[t] = y[t] - mu[S[t]], H the companion matrix of phi,
# y[t] = mu[S[t]] + z[t] and no observation noise. The regime of the model
# is the composite (S[t], ..., S[t-q+1]), k^q of them: it fixes every
# deviation in the state, so the collapse of the filter over S[t-q] loses
# nothing and the filter is exact. Composite j can follow composite i only
# when the two share S[t-1], ..., S[t-q+1]; then p[j, i] is the base
# probability of moving from S[t-1] to S[t].
#
# The likelihood is conditional on the first q observations, as in
# Hamilton (1989): the filter starts at t = q with the deviations of each
# composite known exactly and the composites at their ergodic
# probabilities, and runs over y[q+1], ..., y[nt]. With covariates `tvtp`
# (a row per observation of y, row t governing the move into t) the
# start is the ergodic distribution of the first row's matrix followed by
# the moves of rows 2 .. q, and the filter uses rows q+1 .. nt.

ms_ar <- function(y, order = 1, k = 2, switching = "mean", names = NULL,
                  tvtp = NULL, burn = 0) {
  fun <- "ms_ar"
  call <- match.call()
  switching <- check_switching(switching, c("mean", "variance", "ar"), fun)
  q <- check_count(order, fun, "order", min = 1)
  k <- check_count(k, fun, "k", min = 2)
  nc <- k^q
  if (nc > 256) {
    arg_error(fun, "order", sprintf(
      "gives %d composite regimes (k^order = %d^%d); at most 256 are supported",
      nc, k, q))
  }
  if (missing(y)) y <- NULL
  obs <- as_observations(y, 1L, fun)
  yv <- obs$y[, 1L]
  nt <- length(yv)
  if (nt < q + 2L * k + 2L * q) {
    arg_error(fun, "y", sprintf(
      "is too short for an autoregression of order %d with %d regimes: %d time points",
      q, k, nt))
  }
  if (anyNA(yv[seq_len(q)])) {
    arg_error(fun, "y", sprintf(
      "must have its first %d value%s observed: the likelihood is conditional on them",
      q, if (q == 1L) "" else "s"))
  }
  regimes <- if (is.null(names)) as.character(seq_len(k))
             else regime_names(names, diag(k), k, fun)
  Z <- if (!is.null(tvtp)) as_tvtp(tvtp, nt, fun)
  sw_mu <- "mean" %in% switching
  sw_var <- "variance" %in% switching
  sw_ar <- "ar" %in% switching

  # Composite c (1-based) is (S[t], ..., S[t-q+1]) = S[, c], S[t] varying
  # fastest.
  S <- matrix(0L, q, nc)
  for (l in seq_len(q)) S[l, ] <- ((seq_len(nc) - 1L) %/% k^(l - 1L)) %% k + 1L
  allowed <- matrix(TRUE, nc, nc)
  if (q > 1L) {
    for (l in 2:q) allowed <- allowed & outer(S[l, ], S[l - 1L, ], "==")
  }
  now <- S[1L, ]
  from_to <- cbind(rep(now, nc), rep(now, each = nc))
  comp_names <- apply(S, 2L, function(s) paste(regimes[s], collapse = "/"))

  # Starting values from the data.
  lagm <- function(z) {
    Z <- matrix(NA_real_, nt, q)
    for (l in seq_len(q)) Z[(l + 1L):nt, l] <- z[seq_len(nt - l)]
    Z
  }
  ar_ls <- function(z, rows) {
    Z <- lagm(z)
    use <- rows & stats::complete.cases(Z, z) & seq_len(nt) > q
    if (sum(use) <= q + 1L) return(NULL)
    f <- stats::lm.fit(Z[use, , drop = FALSE], z[use])
    if (f$rank < q) NULL else f$coefficients
  }
  g <- rank_groups(yv, k)
  mu0 <- if (sw_mu) vapply(seq_len(k), function(j) mean(yv[g == j], na.rm = TRUE), double(1))
         else mean(yv, na.rm = TRUE)
  z <- yv - rep_len(mu0, k)[g]
  phi <- ar_ls(z, rep(TRUE, nt))
  if (is.null(phi)) phi <- rep(0, q)
  res <- z - drop(lagm(z) %*% phi)
  if (!sw_mu) g <- rank_groups(if (sw_var) abs(res) else yv, k)
  phi0 <- matrix(phi, q, k)
  if (sw_ar) {
    for (j in seq_len(k)) {
      pj <- ar_ls(z, !is.na(g) & g == j)
      if (!is.null(pj)) phi0[, j] <- pj
    }
  }
  res <- z - rowSums(lagm(z) * t(phi0)[g, , drop = FALSE])
  floor <- variance_floor(yv)
  s20 <- if (sw_var) vapply(seq_len(k), function(j) mean(res[!is.na(g) & g == j]^2, na.rm = TRUE), double(1))
         else mean(res^2, na.rm = TRUE)
  s20[!is.finite(s20)] <- mean(res^2, na.rm = TRUE)
  s20 <- pmax(s20, floor)
  p0 <- transition_start(g, k)

  reg <- param_registry(list(
    transition_block(k, Z),
    param_block("mu", 1L, sw_mu),
    param_block("ar", q, sw_ar, numbered = TRUE),
    param_block("log_sigma2", 1L, sw_var, transform_log_variance(),
                natural = "sigma")), k, if (is.null(names)) NULL else regimes)
  start <- param_pack(reg, c(transition_start_values(p0, Z),
                             list(mu = mu0, ar = if (sw_ar) phi0 else phi0[, 1L],
                                  log_sigma2 = log(s20))))
  check_start_scale(start, fun, "y")

  # The template: composite regimes, companion H, K with the innovation
  # variance in [1, 1], W = (1, 0, ..., 0), B the mean (x = 1), R = 0.
  Hc <- matrix(0, q, q)
  if (q > 1L) Hc[cbind(2:q, 1:(q - 1L))] <- 1
  Hc[1L, ] <- phi0[, 1L]
  Kc <- matrix(0, q, q)
  Kc[1L, 1L] <- s20[1L]
  template <- builder_model(fun, "y",
                            p = if (is.null(Z)) diag(nc) else array(diag(nc), c(nc, nc, nt - q)),
                            H = rep(list(Hc), nc),
                            K = rep(list(Kc), nc),
                            W = matrix(c(1, rep(0, q - 1L)), 1L),
                            B = as.list(rep_len(mu0, k)[now]), R = 0,
                            names = comp_names)
  template <- declare_base(template, now, regimes, pair_dependent = TRUE)
  yeff <- yv[-seq_len(q)]
  y_out <- if (is.null(obs$tsp)) yeff
           else stats::ts(yeff, start = obs$tsp[1L] + q / obs$tsp[3L],
                          frequency = obs$tsp[3L])
  comp <- list(S = S, now = now, allowed = allowed, from_to = from_to)
  new_setup(kind = "ar", y = y_out, burn = check_burn(burn, nt - q, fun),
            x = matrix(1, nt - q, 1L, dimnames = list(NULL, "(Intercept)")),
            init = NULL, build = ar_build(template, reg, comp, yv[q:1], Z),
            dots = list(), start = start,
            natural = natural_of(reg), params = reg,
            k = k, order = q, switching = switching, regimes = regimes,
            ordered_by = if (sw_mu) "mean" else if (sw_var) "variance",
            composites = comp_names, composite_regimes = S, data = y,
            call = call, template = template, comp = comp,
            series = if (is.name(call$y)) as.character(call$y), tvtp = Z,
            filter_tvtp = if (!is.null(Z)) Z[-seq_len(q), , drop = FALSE],
            constant = if (!is.null(Z)) ms_ar(y, order, k, switching, names),
            free = if (!anyNA(yv) && k^(q + 1L) <= 256)
              ar_free_form(yv, q, reg, regimes, Z))
}

# The same likelihood without a state, for the fits' evaluations of the
# likelihood alone (1.6 to 10 times cheaper, bench/ar_forms.R): a switching
# regression over k^(q+1) composites (S[t], ..., S[t-q]),
#   y[t] = mu[S[t]] - sum_l phi_l mu[S[t-l]] + sum_l phi_l y[t-l] + e[t],
# on x[t] = (1, y[t-1], ..., y[t-q]) from t = q + 1, phi that of S[t]. Its
# start adds S[0] at its ergodic probability before the q regimes of the
# lagged form's start, which it sums out: the likelihood is the same. With
# covariates Z the move into t is row t's matrix and S[0] is at the ergodic
# probability of row 1's, as S[1] of the lagged form, so that S[1] keeps
# it. The lags must all be observed.
ar_free_form <- function(yv, q, reg, regimes, Z = NULL) {
  k <- reg$k
  nc <- k^(q + 1L)
  nt <- length(yv)
  S <- matrix(0L, q + 1L, nc)
  for (l in seq_len(q + 1L)) S[l, ] <- ((seq_len(nc) - 1L) %/% k^(l - 1L)) %% k + 1L
  now <- S[1L, ]
  # composite i moves into (s, S[t-1], ..., S[t-q] of i) with p[s, S[t-1]]
  from <- rep(seq_len(nc), each = k)
  s <- rep(seq_len(k), nc)
  move <- s + k * ((from - 1L) %% k^q) + nc * (from - 1L)
  base <- s + k * (now[from] - 1L)
  lags <- S[-1L, , drop = FALSE]
  # composite c starts at pi[S[q+1, c]] prod_l p[S[l, c], S[l+1, c]]
  chain <- S[-(q + 1L), , drop = FALSE] + k * (lags - 1L)
  template <- ms_model(p = diag(nc), B = rep(list(matrix(0, 1L, q + 1L)), nc),
                       R = as.list(rep(1, nc)),
                       names = apply(S, 2L, function(s) paste(regimes[s], collapse = "/")))
  template <- declare_base(template, now, regimes)
  values <- ar_values(reg, q, Z)
  which_phi <- if (reg$blocks$ar$switching) now else rep(1L, nc)
  # slice s of P is the move into time q + s, from row q + s of Z
  nf <- if (is.null(Z)) 1L else nt - q
  zero <- array(0, c(nc, nc, nf))
  P_at <- rep(move, nf) + nc * nc * rep(seq_len(nf) - 1L, each = length(move))
  pt_at <- rep(base, nf) + if (is.null(Z)) 0L else k * k * rep(q + seq_len(nf) - 1L, each = length(move))
  # factor l of prob is the move into time q - l + 1, of row q - l + 1
  if (!is.null(Z)) chain <- chain + k * k * (q - row(chain))
  build <- function(theta) {
    v <- values(theta)
    if (!all(is.finite(v$pt))) stop("the parameters give non-finite values in `p`", call. = FALSE)
    P <- zero
    P[P_at] <- v$pt[pt_at]
    if (is.null(Z)) dim(P) <- c(nc, nc)
    phi <- v$phi[, which_phi, drop = FALSE]
    B <- rbind(v$mu[now] - colSums(phi * v$mu[lags]), phi)
    pi <- ergodic_or_null(if (is.null(Z)) v$pt else v$pt[, , 1L])
    if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
    f <- matrix(v$pt[chain], q, nc)
    prob <- pi[S[q + 1L, ]]
    for (l in seq_len(q)) prob <- prob * f[l, ]
    # P, from the finite pt, goes in as it is: a check and copy of its
    # nc^2 values would cost more than the rest of build
    model <- refill(template, B = B, R = v$s2[now])
    model$p <- P
    list(model = model,
         init = ms_init(prob = prob / sum(prob), cov = 0))
  }
  x <- matrix(1, nt - q, q + 1L)
  for (l in seq_len(q)) x[, l + 1L] <- yv[(q + 1L - l):(nt - l)]
  # the fits' value evaluations: build's arrays and the start the evaluator
  # gives its init, with B in one gather (rbind's order) and P written in
  # place in a scratch array of the fit's own (made per fit, so that a
  # setup carries none)
  B_at <- as.vector(rbind(seq_len(nc), nc + matrix(seq_len(q * nc), q, nc)))
  chain_at <- lapply(seq_len(q), function(l) chain[l, ])
  first <- S[q + 1L, ]
  # two regimes: the same arithmetic in compiled code, the linear indices
  # of time-varying probabilities from R's product
  maps <- if (k == 2L) lapply(list(
    q = q, nc = nc, nphi = if (reg$blocks$ar$switching) k else 1L,
    nv = length(reg$index$log_sigma2), nmu = length(reg$index$mu),
    moves = length(move), nf = nf, npt = if (is.null(Z)) 1L else nt,
    move_time = if (is.null(Z)) 1L else q + 1L,
    eta = reg$index$eta, mu = reg$index$mu, ar = reg$index$ar,
    var = reg$index$log_sigma2, now = now, which_phi = which_phi, lags = lags,
    chain = chain, first = first, move = move, base = base), as.integer)
  ig <- reg$index$gamma
  fill <- function() {
    arrays <- model_arrays(template)
    arrays$p <- double(length(zero))
    zeros <- double(nc)
    if (!is.null(maps)) {
      start <- list(pr = NULL, auc = zeros, Puc = zeros)
      return(safe_fill(if (is.null(Z)) function(theta)
        .Call(C_dravon_ar_fill, theta, maps, arrays, start, NULL)
        else function(theta)
          .Call(C_dravon_ar_fill, theta, maps, arrays, start, Z %*% matrix(theta[ig], ncol(Z)))))
    }
    function(theta) {
      v <- values(theta)
      if (!all(is.finite(v$pt))) return(NULL)
      phi <- v$phi[, which_phi, drop = FALSE]
      B <- c(v$mu[now] - colSums(phi * v$mu[lags]), phi)[B_at]
      pi <- ergodic_or_null(if (is.null(Z)) v$pt else v$pt[, , 1L])
      if (is.null(pi)) return(NULL)
      prob <- pi[first]
      for (l in seq_len(q)) prob <- prob * v$pt[chain_at[[l]]]
      R <- v$s2[now]
      prob <- prob / sum(prob)
      # refill's checks, then ms_init's and check_probabilities'
      if (!all(is.finite(B)) || !all(is.finite(R)) || !all(is.finite(prob)) ||
          any(prob < 0 | prob > 1) || abs(sum(prob) - 1) > 1e-8) return(NULL)
      .Call(C_dravon_fill_at, arrays$p, P_at, v$pt, pt_at)
      arrays$B <- B
      arrays$R <- R
      list(arrays = arrays, start = list(pr = prob, auc = zeros, Puc = zeros))
    }
  }
  list(build = build, fill = fill, y = as.double(yv[-seq_len(q)]), x = x,
       intercept = matrix(1, nt - q, 1L, dimnames = list(NULL, "(Intercept)")),
       jacobian = ar_free_jacobian(reg, S, move, base, which_phi, Z))
}

# The Jacobian of the form without a state, as its build makes it:
#   B[1, 1, c] = mu[now[c]] - sum_l phi[l, c] mu[S[l + 1, c]],
#   B[1, l + 1, c] = phi[l, c] (phi of S[t] where it switches),
#   R[1, 1, c] = sigma2[now[c]], P[move] = p[base],
#   prob[c] = pi[S[q+1, c]] prod_l p[S[l, c], S[l+1, c]] / (their sum).
ar_free_jacobian <- function(reg, S, move, base, which_phi, Z) {
  k <- reg$k
  q <- nrow(S) - 1L
  nc <- ncol(S)
  n <- length(reg$names)
  now <- S[1L, ]
  values <- ar_values(reg, q, Z)
  ie <- reg$index$eta
  pa <- param_positions(reg, "ar")[, which_phi, drop = FALSE]
  pm <- param_positions(reg, "mu")
  pv <- param_positions(reg, "log_sigma2")[now]
  nb <- (q + 1L) * nc
  # element (row r of composite c, parameter j) of B's Jacobian
  at_B <- function(r, j) r + (q + 1L) * (seq_len(nc) - 1L) + nb * (j - 1L)
  at_lag <- lapply(seq_len(q), function(l) at_B(1L, pm[S[l + 1L, ]]))
  at_phi <- lapply(seq_len(q), function(l) at_B(1L, pa[l, ]))
  at_s2 <- seq_len(nc) + nc * (pv - 1L)
  # the ones of B's Jacobian, in place before the lags' terms
  JB1 <- matrix(0, nb, n)
  JB1[at_B(1L, pm[now])] <- 1
  for (l in seq_len(q)) JB1[at_B(l + 1L, pa[l, ])] <- 1
  JR0 <- matrix(0, nc, n)
  tvtp <- list(params = reg, tvtp = Z)
  function(theta) {
    theta <- as.double(theta)
    v <- values(theta)
    phi <- v$phi[, which_phi, drop = FALSE]
    JB <- JB1
    for (l in seq_len(q)) {
      JB[at_lag[[l]]] <- JB[at_lag[[l]]] - phi[l, ]
      JB[at_phi[[l]]] <- JB[at_phi[[l]]] - v$mu[S[l + 1L, ]]
    }
    JR <- JR0
    JR[at_s2] <- v$s2[now]
    if (is.null(Z)) {
      # the base matrix is v$pt, and only the moves are not 0
      one <- constant_move(v$pt, theta, ie, k)
      moves <- function(t) one
      Jp <- sparse_jacobian(move, one$dp[base, , drop = FALSE])
    } else {
      moves <- base_moves(tvtp, theta)
      Jp <- lifted_p_adjoint(move, base, nc * nc, moves(NULL)$dp, k, q)
    }
    # S[q + 1, ] is S[0], one row before the lagged form's S[q, ]
    list(B = JB, R = JR, p = Jp,
         prob = init_prob_jacobian(function(t) moves(max(t - 1L, 1L)), S))
  }
}

# The parameters at theta by regime: the base transition matrix pt (k x k,
# or k x k x nt with covariates Z), mu and sigma2 (k), phi (q x k, or q x 1
# when the AR does not switch).
ar_values <- function(reg, q, Z) {
  k <- reg$k
  transition <- transition_of(reg, Z)
  im <- reg$index$mu
  ia <- reg$index$ar
  iv <- reg$index$log_sigma2
  nphi <- if (reg$blocks$ar$switching) k else 1L
  function(theta) {
    theta <- as.double(theta)
    pt <- transition(theta)
    s2 <- rep_len(exp(theta[iv]), k)
    if (any(!(s2 > 0))) stop("a variance is 0 (log_sigma2 below the range of exp)", call. = FALSE)
    list(pt = pt, mu = rep_len(theta[im], k), phi = matrix(theta[ia], q, nphi), s2 = s2)
  }
}

# The fits evaluate the likelihood alone in the form without a state
# where there is one and the setup's inputs are still its own.
likelihood_form.ms_setup_ar <- function(setup, theta, built) {
  f <- free_form(setup)
  if (is.null(f)) return(NextMethod())
  b <- f$build(theta)
  list(model = b$model, y = f$y, x = f$x, init = b$init)
}

value_fill.ms_setup_ar <- function(setup) {
  f <- free_form(setup)
  if (is.null(f)) NULL else f$fill()
}

gradient_fill.ms_setup_ar <- function(setup) {
  fill <- value_fill(setup)
  if (!is.null(fill)) attr(fill, "jacobian") <- free_form(setup)$jacobian
  fill
}

form_jacobian.ms_setup_ar <- function(setup, theta) {
  f <- free_form(setup)
  if (is.null(f)) NextMethod() else f$jacobian(theta)
}

# The form without a state where there is one and the setup's inputs are
# still its own.
free_form <- function(setup) {
  f <- setup$free
  if (is.null(f) || !identical(setup$x, f$intercept)) NULL else f
}

# comp: the composite regimes S (q x nc), their current base regime `now`,
# the allowed moves and the base (to, from) pair of each move. Z: NULL, or
# the covariates of the transition probabilities, a row per observation.
ar_build <- function(template, reg, comp, y0, Z) {
  force(template)
  H <- template$H
  K <- template$K
  k <- reg$k
  q <- nrow(comp$S)
  nc <- ncol(comp$S)
  S <- comp$S; now <- comp$now
  values <- ar_values(reg, q, Z)
  sw_ar <- reg$blocks$ar$switching
  function(theta) {
    v <- values(theta)
    pt <- v$pt
    mu <- v$mu
    phi <- v$phi
    s2 <- v$s2
    P <- composite_transitions(if (is.null(Z)) array(pt, c(k, k, 1L))
                               else pt[, , -seq_len(q), drop = FALSE], comp)
    if (is.null(Z)) P <- matrix(P, nc, nc)
    for (j in seq_len(nc)) {
      H[1L, , j] <- phi[, if (sw_ar) now[j] else 1L]
      K[1L, 1L, j] <- s2[now[j]]
    }
    # a P per time point goes in as it is (finite for finite theta): copying
    # it into the template would cost more than the rest of build
    model <- if (is.null(Z)) refill(template, p = P, H = H, K = K, B = mu[now])
             else replace(refill(template, H = H, K = K, B = mu[now]), "p", list(P))
    # S[l, ] is the regime at q - l + 1, reached by the move of row q - l + 1
    pi <- ergodic_or_null(if (is.null(Z)) pt else pt[, , 1L])
    if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
    prob <- pi[S[q, ]]
    if (q > 1L) {
      for (l in seq_len(q - 1L)) {
        prob <- prob * if (is.null(Z)) pt[cbind(S[l, ], S[l + 1L, ])]
                       else pt[cbind(S[l, ], S[l + 1L, ], q - l + 1L)]
      }
    }
    state <- matrix(y0, q, nc) - matrix(mu[S], q, nc)
    list(model = model,
         init = ms_init(prob = prob / sum(prob), state = state,
                        cov = matrix(0, q, q)))
  }
}

print.ms_setup_ar <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  print_builder(x, sprintf(
    "Markov-switching autoregression of order %d (%d composite regimes)",
    x$order, length(x$composites)), digits)
}

# The model's arrays and starting values as ar_build makes them:
#   P[j, i] = p[now[j], now[i]] where the move is allowed,
#   H[1, l, j] = phi[l, S[t] of j], K[1, 1, j] = sigma2[now[j]], B[1, 1, j] = mu[now[j]],
#   prob[c] = pi[S[q, c]] prod_{l < q} p[S[l, c], S[l + 1, c]] / (their sum),
#   state[l, c] = y0[l] - mu[S[l, c]],
# with pi the ergodic distribution of the base p.
model_jacobian.ms_setup_ar <- function(setup, theta) {
  reg <- setup$params
  theta <- stats::setNames(as.double(theta), reg$names)
  k <- reg$k
  q <- setup$order
  comp <- setup$comp
  S <- comp$S
  now <- comp$now
  nc <- ncol(S)
  n <- length(theta)
  move <- base_moves(setup, theta)
  J <- composite_model_jacobian(setup$template, theta, move, comp, k, q, setup$tvtp)
  pa <- param_positions(reg, "ar")
  pm <- param_positions(reg, "mu")
  pv <- param_positions(reg, "log_sigma2")
  for (j in seq_len(nc)) {
    J$H[cbind(1L + (seq_len(q) - 1L) * q + (j - 1L) * q * q, pa[, now[j]])] <- 1
    J$K[1L + (j - 1L) * q * q, pv[now[j]]] <- exp(theta[[pv[now[j]]]])
    J$B[j, pm[now[j]]] <- 1
  }
  ar_init_jacobian(J, move, S, pm)
}

# J_p' vec(g_p) without J_p (nc2 nf rows) for P[at, s] = p_{q+s}[base],
# slice s of P (nc2 elements) the move into time q + s: the gradient of
# each base element at each row gathered from the moves, then dp' of it,
# dp = d vec(p) / d theta of every row (k^2 nt x n). P's zeros are
# structural.
lifted_p_adjoint <- function(at, base, nc2, dp, k, q) {
  nf <- nrow(dp) %/% (k * k) - q
  structure(function(gp) {
    gp <- matrix(gp, nc2, nf)[at, , drop = FALSE]
    gb <- matrix(0, k * k, nf + q)
    for (b in unique(base)) gb[b, q + seq_len(nf)] <- colSums(gp[base == b, , drop = FALSE])
    drop(crossprod(dp, as.vector(gb)))
  }, structural = TRUE)
}

# The starting values' part: the product rule over the q factors of each
# composite's probability (the ergodic one of row 1's matrix first; S[l, ]
# is reached by the move of row q - l + 1), then the normalisation.
ar_init_jacobian <- function(J, move, S, pm) {
  q <- nrow(S)
  nc <- ncol(S)
  nms <- dimnames(J$H)
  J$prob <- init_prob_jacobian(move, S)
  n <- ncol(J$prob)
  J$state <- matrix(0, q * nc, n, dimnames = nms)
  J$state[cbind(seq_len(q * nc), pm[as.vector(S)])] <- -1
  J$cov <- matrix(0, q * q * nc, n, dimnames = nms)
  dimnames(J$prob) <- nms
  J
}

# d prob / d theta of those starting probabilities.
init_prob_jacobian <- function(move, S) {
  first <- move(1L)
  p <- first$p
  dp <- first$dp
  k <- nrow(p)
  q <- nrow(S)
  nc <- ncol(S)
  pi <- ergodic_or_null(p)
  f <- matrix(pi[S[q, ]], nc, q)
  df <- list(ergodic_tangent(p, pi, dp)[S[q, ], , drop = FALSE])
  for (l in seq_len(q - 1L)) {
    at <- (S[l + 1L, ] - 1L) * k + S[l, ]
    m <- move(q - l + 1L)
    f[, l + 1L] <- m$p[at]
    df[[l + 1L]] <- m$dp[at, , drop = FALSE]
  }
  prob <- .Call(C_dravon_row_prods, f)
  dprob <- 0 * df[[1L]]
  for (m in seq_len(q)) {
    dprob <- dprob + df[[m]] * .Call(C_dravon_row_prods, f[, -m, drop = FALSE])
  }
  total <- sum(prob)
  dprob / total - tcrossprod(prob, colSums(dprob)) / total^2
}

forecast_inputs.ms_setup_ar <- function(setup, x, newx, n.ahead) {
  intercept_inputs(x, newx, n.ahead)
}

# The starting points of an autoregression where its variance or
# coefficients switch or there are three or more regimes: the builder's
# start, and those of the regression of y[t] on its lags with switching
# intercept (and variance, coefficients), mapped to the means
# mu[j] = c[j] / (1 - sum(phi[j])); the best two by log-likelihood.
search_starts.ms_setup_ar <- function(setup, stream, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  reg <- setup$params
  if (!reg$blocks$log_sigma2$switching && !reg$blocks$ar$switching && reg$k < 3L) {
    return(NULL)
  }
  best_points(setup, c(list(setup$start), lag_regression_starts(setup, stream)))
}

lag_regression_starts <- function(setup, stream) {
  q <- setup$order
  k <- setup$k
  yv <- as.double(bare(setup$data))
  nt <- length(yv)
  if (anyNA(yv)) return(list())
  lags <- vapply(seq_len(q), function(l) yv[(q - l + 1L):(nt - l)], double(nt - q))
  lags <- matrix(lags, nt - q, q, dimnames = list(NULL, paste0("ar", seq_len(q))))
  blocks <- setup$params$blocks
  sw <- c(if (blocks$mu$switching) "mean", if (blocks$log_sigma2$switching) "variance",
          if (blocks$ar$switching) "coefficients")
  rs <- tryCatch(ms_regression(yv[-seq_len(q)], lags, k = k, switching = sw),
                 error = function(e) NULL)
  if (is.null(rs)) return(list())
  # points the regression's EM joins may still part in the autoregression
  pts <- search_starts(rs, stream, distinct = FALSE)
  lapply(seq_len(nrow(pts)), function(r) ar_from_regression(setup, regression_pieces(rs, pts[r, ])))
}

# The autoregression's theta from the pieces of the lag regression, the
# regimes ordered by mean when it switches, else by variance.
ar_from_regression <- function(setup, pc) {
  blocks <- setup$params$blocks
  phi <- t(pc$B[, -1L, drop = FALSE])
  persist <- 1 - colSums(phi)
  mu <- ifelse(abs(persist) > 1e-3, pc$B[, 1L] / persist, mean(setup$y, na.rm = TRUE))
  key <- if (blocks$mu$switching) mu else pc$s2
  o <- order(key)
  p <- clamp(pc$p[o, o, drop = FALSE], 1e-8, 1)
  p <- sweep(p, 2L, colSums(p), "/")
  param_pack(setup$params, list(
    eta = eta_from_transition(p),
    mu = if (blocks$mu$switching) mu[o] else mean(mu),
    ar = if (blocks$ar$switching) phi[, o] else rowMeans(phi),
    log_sigma2 = log(if (blocks$log_sigma2$switching) pc$s2[o] else mean(pc$s2))))
}
