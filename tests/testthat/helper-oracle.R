# A plain-R reference implementation of kfilter_timeloop, written with
# explicit scalar loops so that every sum starts at 0.0, adds its terms in
# ascending index order and rounds once per operation, exactly as the C++
# core does. Its outputs are compared with identical() to the compiled
# filter's, so nothing here may use sum(), %*%, crossprod() or solve().

# The inverse of F is the Cholesky reference of helper-kernels.R
# (ref_inv_chol), the library's _inv step by step.

# R's NA (not a NaN of any other payload) marks a missing observation.
is_r_na <- function(x) is.na(x) & !is.nan(x)

# The whole filter. `m` holds the dimensions nt, nm, ne, ny, nx, the model
# arrays c, H, B, K, G, R, W, p, the data y, x, and the initial content of
# every output array (pr, auc, Puc with their slice 0 filled in). Returns the
# output arrays as the compiled routine leaves them, and loglik; with
# keep = TRUE also `steps`, every intermediate by time point (the trace's
# expected text is built from them, helper-trace.R): whether it is missing,
# jm and the log-likelihood after it, for each pair (j outer, i inner) PpW,
# v1 = y - W ap, Finv, detF, PpWFinv and v' Finv v (NULL where not
# computed), and for each regime j of the collapse `as` and Ps.
oracle_kfilter <- function(m, keep = FALSE) {
  nt <- m$nt; nm <- m$nm; ne <- m$ne; ny <- m$ny; nx <- m$nx
  d <- function(name) as.double(m[[name]])
  cc <- d("c"); H <- d("H"); B <- d("B"); K <- d("K"); G <- d("G")
  R <- d("R"); W <- d("W"); p <- d("p"); y <- d("y"); x <- d("x")
  v <- d("v"); F <- d("F"); pr <- d("pr"); tpr <- d("tpr"); utpr <- d("utpr")
  jd <- d("jd"); auc <- d("auc"); au <- d("au"); ap <- d("ap")
  Puc <- d("Puc"); Pu <- d("Pu"); Pp <- d("Pp")

  # 1-based positions of 0-based column-major indices
  i_c   <- function(a, j) 1 + a + ne * j
  i_ee  <- function(a, b, j) 1 + a + ne * (b + ne * j)          # H, K, G
  i_B   <- function(r, k, j) 1 + r + ny * (k + nx * j)
  i_R   <- function(r, s, j) 1 + r + ny * (s + ny * j)
  i_W   <- function(r, k, j) 1 + r + ny * (k + ne * j)
  i_y   <- function(r, t) 1 + r + ny * t
  i_x   <- function(k, t) 1 + k + nx * t
  i_v   <- function(r, i, j, t) 1 + r + ny * (i + nm * (j + nm * t))
  i_F   <- function(r, s, i, j, t) 1 + r + ny * (s + ny * (i + nm * (j + nm * t)))
  i_pr  <- function(i, t) 1 + i + nm * t
  i_mm  <- function(a, b, t) 1 + a + nm * (b + nm * t)          # tpr, utpr, jd
  i_auc <- function(k, i, t) 1 + k + ne * (i + nm * t)
  i_au  <- function(k, i, j, t) 1 + k + ne * (i + nm * (j + nm * t))  # au, ap
  i_Puc <- function(a, b, i, t) 1 + a + ne * (b + ne * (i + nm * t))
  i_Pu  <- function(a, b, i, j, t) 1 + a + ne * (b + ne * (i + nm * (j + nm * t)))
  i_p   <- function(j, i) 1 + j + nm * i

  E <- seq_len(ne) - 1L; Y <- seq_len(ny) - 1L
  X <- seq_len(nx) - 1L; M <- seq_len(nm) - 1L
  two_pi <- 2 * pi
  L <- 0
  steps <- if (keep) vector("list", max(nt, 0L))

  for (t in seq_len(max(nt, 0L)) - 1L) {
    missing <- FALSE
    for (r in Y) if (is_r_na(y[i_y(r, t)])) { missing <- TRUE; break }
    jm <- 0
    pairs <- list()
    for (j in M) for (i in M) {
      v1s <- NULL; Finv <- NULL; detF <- NULL; PpWFinv <- NULL; q <- NULL
      # prediction: ap = H auc + c, Pp = H Puc H' + G K G'
      for (a in E) {
        s <- 0
        for (k in E) s <- s + H[i_ee(a, k, j)] * auc[i_auc(k, i, t)]
        ap[i_au(a, i, j, t)] <- s + cc[i_c(a, j)]
      }
      for (a in E) for (b in E) {
        s1 <- 0; s2 <- 0
        for (mm in E) for (n in E) {
          s1 <- s1 + (H[i_ee(a, mm, j)] * Puc[i_Puc(mm, n, i, t)]) * H[i_ee(b, n, j)]
        }
        for (mm in E) for (n in E) {
          s2 <- s2 + (G[i_ee(a, mm, j)] * K[i_ee(mm, n, j)]) * G[i_ee(b, n, j)]
        }
        Pp[i_Pu(a, b, i, j, t)] <- s1 + s2
      }
      # innovation v = (y - W ap) - B x
      if (!missing) for (r in Y) {
        s <- 0
        for (k in E) s <- s + W[i_W(r, k, j)] * ap[i_au(k, i, j, t)]
        v1 <- y[i_y(r, t)] - s
        v1s <- c(v1s, v1)
        s <- 0
        for (k in X) s <- s + B[i_B(r, k, j)] * x[i_x(k, t)]
        v[i_v(r, i, j, t)] <- v1 - s
      }
      # innovation covariance F = W (Pp W') + R
      PpW <- matrix(0, ne, ny)
      for (a in E) for (r in Y) {
        s <- 0
        for (mm in E) s <- s + Pp[i_Pu(a, mm, i, j, t)] * W[i_W(r, mm, j)]
        PpW[a + 1, r + 1] <- s
      }
      for (r in Y) for (s_ in Y) {
        s <- 0
        for (k in E) s <- s + W[i_W(r, k, j)] * PpW[k + 1, s_ + 1]
        F[i_F(r, s_, i, j, t)] <- s + R[i_R(r, s_, j)]
      }
      if (!missing) {
        Fm <- matrix(0, ny, ny)
        for (r in Y) for (s_ in Y) Fm[r + 1, s_ + 1] <- F[i_F(r, s_, i, j, t)]
        inv <- ref_inv_chol(Fm, ny)
        Finv <- inv$a; detF <- inv$det
        PpWFinv <- matrix(0, ne, ny)
        for (a in E) for (s_ in Y) {
          s <- 0
          for (k in Y) s <- s + PpW[a + 1, k + 1] * Finv[k + 1, s_ + 1]
          PpWFinv[a + 1, s_ + 1] <- s
        }
        for (a in E) {
          s <- 0
          for (k in Y) s <- s + PpWFinv[a + 1, k + 1] * v[i_v(k, i, j, t)]
          au[i_au(a, i, j, t)] <- s + ap[i_au(a, i, j, t)]
        }
        for (a in E) for (b in E) {
          s <- 0
          for (s_ in Y) s <- s + PpWFinv[a + 1, s_ + 1] * PpW[b + 1, s_ + 1]
          Pu[i_Pu(a, b, i, j, t)] <- Pp[i_Pu(a, b, i, j, t)] - s
        }
      } else {
        for (a in E) au[i_au(a, i, j, t)] <- ap[i_au(a, i, j, t)]
        for (a in E) for (b in E) Pu[i_Pu(a, b, i, j, t)] <- Pp[i_Pu(a, b, i, j, t)]
      }
      # prior weight and joint density of the pair
      tpr[i_mm(j, i, t)] <- p[i_p(j, i)] * pr[i_pr(i, t)]
      if (!missing) {
        q <- 0
        for (a in Y) for (b in Y) {
          q <- q + (v[i_v(a, i, j, t)] * Finv[a + 1, b + 1]) * v[i_v(b, i, j, t)]
        }
        g <- two_pi^((-ny) * 0.5)
        jd[i_mm(j, i, t)] <- ((tpr[i_mm(j, i, t)] * g) * exp(-0.5 * q)) / sqrt(detF)
        jm <- jm + jd[i_mm(j, i, t)]
      }
      if (keep) {
        pairs[[length(pairs) + 1L]] <- list(
          i = i, j = j, PpW = as.double(PpW), v1 = v1s,
          Finv = if (!is.null(Finv)) as.double(Finv), detF = detF,
          PpWFinv = if (!is.null(PpWFinv)) as.double(PpWFinv), vt = q)
      }
    }
    # likelihood and posterior pair weights
    if (!missing) {
      L <- L + log(jm)
      r <- 1 / jm
      for (i in M) for (j in M) utpr[i_mm(i, j, t)] <- jd[i_mm(j, i, t)] * r
    } else {
      for (i in M) for (j in M) utpr[i_mm(i, j, t)] <- tpr[i_mm(j, i, t)]
    }
    # collapse to one estimate per regime
    collapse <- list()
    for (j in M) {
      s <- 0
      for (i in M) s <- s + utpr[i_mm(i, j, t)]
      pr[i_pr(j, t + 1)] <- s
      as <- double(ne)
      for (i in M) for (k in E) {
        as[k + 1] <- as[k + 1] +
          (au[i_au(k, i, j, t)] * utpr[i_mm(i, j, t)]) / pr[i_pr(j, t + 1)]
      }
      for (k in E) auc[i_auc(k, j, t + 1)] <- as[k + 1]
      Ps <- matrix(0, ne, ne)
      for (i in M) for (a in E) for (b in E) {
        db <- auc[i_auc(b, j, t + 1)] - au[i_au(b, i, j, t)]
        da <- auc[i_auc(a, j, t + 1)] - au[i_au(a, i, j, t)]
        Ps[b + 1, a + 1] <- Ps[b + 1, a + 1] +
          (((db * da) + Pu[i_Pu(b, a, i, j, t)]) * utpr[i_mm(i, j, t)]) /
          pr[i_pr(j, t + 1)]
      }
      for (a in E) for (b in E) Puc[i_Puc(b, a, j, t + 1)] <- Ps[b + 1, a + 1]
      if (keep) collapse[[j + 1L]] <- list(as = as, Ps = as.double(Ps))
    }
    if (keep) {
      steps[[t + 1L]] <- list(missing = missing, jm = jm, loglik = L,
                              pairs = pairs, collapse = collapse)
    }
  }
  out <- list(v = v, F = F, pr = pr, tpr = tpr, utpr = utpr, jd = jd,
              auc = auc, au = au, ap = ap, Puc = Puc, Pu = Pu, Pp = Pp,
              loglik = L)
  if (keep) out$steps <- steps
  out
}

filter_outputs <- c("v", "F", "pr", "tpr", "utpr", "jd", "auc", "au", "ap",
                    "Puc", "Pu", "Pp", "loglik")

# Calls the compiled filter through .C (helper-kfilter.R) with the arrays of
# `m` (as the oracle takes them) and returns the same named outputs.
run_kfilter <- function(m, trace = 0L) {
  kfilter_dotC(kfilter_args(m, trace = as.integer(trace)))[filter_outputs]
}

# Empty output arrays of the declared sizes, filled with `fill`.
filter_output_arrays <- function(nt, nm, ne, ny, fill = 12345.678) {
  f <- function(n) rep(fill, n)
  list(v = f(ny * nm * nm * nt), F = f(ny * ny * nm * nm * nt),
       tpr = f(nm * nm * nt), utpr = f(nm * nm * nt), jd = f(nm * nm * nt),
       au = f(ne * nm * nm * nt), ap = f(ne * nm * nm * nt),
       Pu = f(ne * ne * nm * nm * nt), Pp = f(ne * ne * nm * nm * nt))
}

# A random symmetric positive-definite n x n matrix with a moderate condition.
oracle_spd <- function(n, scale = 1) {
  A <- matrix(stats::rnorm(n * n), n, n)
  S <- (A %*% t(A)) / n + diag(0.5, n)
  S <- (S + t(S)) / 2
  scale * S
}

# A well-conditioned random model of the given dimensions. With na = TRUE a
# few time points get an NA in one row of y. Every output array, and the
# slices t >= 1 of pr, auc and Puc, start with garbage.
random_model <- function(nt, nm, ne, ny, nx, seed, na = FALSE,
                         garbage = 12345.678) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  per_regime <- function(f) unlist(lapply(seq_len(nm), function(j) f()))
  rn <- function(n, sd = 1) stats::rnorm(n, sd = sd)
  m <- list(nt = nt, nm = nm, ne = ne, ny = ny, nx = nx)
  m$c <- rn(ne * nm, 0.5)
  m$H <- per_regime(function() rn(ne * ne, 0.6 / sqrt(ne)))
  m$B <- rn(ny * nx * nm)
  m$K <- per_regime(function() oracle_spd(ne, 0.5))
  m$G <- per_regime(function() diag(1, ne) + matrix(rn(ne * ne, 0.2), ne))
  m$R <- per_regime(function() oracle_spd(ny))
  m$W <- rn(ny * ne * nm, 0.8)
  P <- matrix(stats::runif(nm * nm, 0.2, 1), nm) + diag(2, nm)
  m$p <- as.double(sweep(P, 2, colSums(P), "/"))
  m$y <- rn(ny * nt, 2)
  if (na && nt > 0) {
    ts_na <- sort(sample.int(nt, max(1L, nt %/% 3L)))
    for (t in ts_na) m$y[(t - 1) * ny + sample.int(ny, 1)] <- NA_real_
  }
  m$x <- rn(nx * nt)
  pr0 <- stats::runif(nm, 0.5, 1)
  m$pr <- c(pr0 / sum(pr0), rep(garbage, nm * nt))
  m$auc <- c(rn(ne * nm), rep(garbage, ne * nm * nt))
  m$Puc <- c(per_regime(function() oracle_spd(ne)), rep(garbage, ne * ne * nm * nt))
  c(m, filter_output_arrays(nt, nm, ne, ny, garbage))
}

# Every output of the compiled filter bitwise identical (signed zeros
# included) to the oracle's; a failure names the array and the first
# differing element.
expect_filter_matches <- function(got, want, label = "") {
  for (name in filter_outputs) {
    a <- got[[name]]; b <- want[[name]]
    ok <- identical(a, b, num.eq = FALSE)
    detail <- ""
    if (!ok && length(a) == length(b)) {
      k <- which(!mapply(identical, a, b, MoreArgs = list(num.eq = FALSE)))[1]
      detail <- sprintf(": element %d is %.17g, oracle %.17g", k, a[k], b[k])
    }
    expect(ok, sprintf("%s%s differs from the oracle%s", label, name, detail))
  }
}
