# Console trace of kfilter_timeloop: the expected text, built item by item
# with sprintf from the trace's own format strings, and a runner that captures
# what the compiled routine prints.
#
# The expected text needs every intermediate of the recursion.  They come from
# the plain-R oracle of the filter (helper-oracle.R), scalar loops in the
# routine's own operation order (the Cholesky inverse of F from
# helper-kernels.R), so the values agree to the bit and the %12.6g text
# cannot differ by a rounding accident.
#
# A model is a list with the dimensions nt, nm, ne, ny, nx, the model arrays
# c, H, B, K, G, R, W, p, the observations y (NA allowed) and inputs x, and the
# full caller arrays of the outputs, which double as the starting values:
# pr, auc and Puc (slice 0 is the start) and v, F, tpr, utpr, jd, au, ap, Pu, Pp.

trace_rng <- function(from, to) if (from > to) integer(0) else from:to

# Full caller arrays for a model that gives the dimensions, the model arrays,
# y, x and the starting values pr0, auc0, Puc0.  Outputs start at `fill`;
# columns 1.. of pr start at `pr_fill`, so a trace line that shows them tells
# the caller's content from a computed value.
trace_model <- function(nt, nm, ne, ny, nx, c, H, B, K, G, R, W, p, y, x,
                        pr0, auc0, Puc0, fill = 0, pr_fill = -1) {
  m <- list(nt = as.integer(nt), nm = as.integer(nm), ne = as.integer(ne),
            ny = as.integer(ny), nx = as.integer(nx),
            c = as.double(c), H = as.double(H), B = as.double(B),
            K = as.double(K), G = as.double(G), R = as.double(R),
            W = as.double(W), p = as.double(p),
            y = as.double(y), x = as.double(x))
  stopifnot(length(m$c) == ne * nm, length(m$H) == ne * ne * nm,
            length(m$B) == ny * nx * nm, length(m$K) == ne * ne * nm,
            length(m$G) == ne * ne * nm, length(m$R) == ny * ny * nm,
            length(m$W) == ny * ne * nm, length(m$p) == nm * nm,
            length(m$y) == ny * nt, length(m$x) == nx * nt,
            length(pr0) == nm, length(auc0) == ne * nm,
            length(Puc0) == ne * ne * nm)
  pair <- nm * nm * nt
  m$pr <- c(as.double(pr0), rep(pr_fill, nm * nt))
  m$auc <- c(as.double(auc0), rep(fill, ne * nm * nt))
  m$Puc <- c(as.double(Puc0), rep(fill, ne * ne * nm * nt))
  m$v <- rep(fill, ny * pair)
  m$F <- rep(fill, ny * ny * pair)
  m$tpr <- rep(fill, pair)
  m$utpr <- rep(fill, pair)
  m$jd <- rep(fill, pair)
  m$au <- rep(fill, ne * pair)
  m$ap <- rep(fill, ne * pair)
  m$Pu <- rep(fill, ne * ne * pair)
  m$Pp <- rep(fill, ne * ne * pair)
  m
}

# Run the compiled filter on a model and capture its console text.
# Returns list(out = the .C result, text = the captured lines).
trace_run <- function(m, trace) {
  res <- NULL
  text <- utils::capture.output(
    res <- kfilter_dotC(kfilter_args(m, trace = as.integer(trace))))
  list(out = res, text = text)
}

# Split a text the way capture.output() splits console output.
trace_lines <- function(text) {
  if (!nzchar(text)) return(character(0))
  strsplit(text, "\n", fixed = TRUE)[[1]]
}

# --- layout of blocks --------------------------------------------------------

# Matrix block: row a of the r x c column-major M, each element with fmt
# applied to (a, b, M[a, b]), then "\n"; optionally one closing "\n".
trace_mat <- function(M, r, c, fmt, closing) {
  out <- character(0)
  for (a in trace_rng(0L, r - 1L)) {
    row <- character(0)
    for (b in trace_rng(0L, c - 1L))
      row <- c(row, sprintf(fmt, a, b, M[1L + a + r * b]))
    out <- c(out, paste(row, collapse = ""), "\n")
  }
  if (closing) out <- c(out, "\n")
  paste(out, collapse = "")
}

# Column block: fmt applied to (a, 0, u[a]) for each a, each followed by "\n".
trace_col <- function(u, r, fmt, closing) {
  out <- character(0)
  for (a in trace_rng(0L, r - 1L))
    out <- c(out, sprintf(fmt, a, 0L, u[1L + a]), "\n")
  if (closing) out <- c(out, "\n")
  paste(out, collapse = "")
}

# len elements of arr from 0-based offset `from`.
trace_slice <- function(arr, from, len) arr[from + seq_len(len)]

# --- expected trace ------------------------------------------------------------

# Expected console text of kfilter_timeloop for model m and trace value
# `trace`, as one string: the values are the plain-R oracle's
# (oracle_kfilter(m, keep = TRUE), helper-oracle.R), its outputs and every
# intermediate, laid out in the trace's own formats.
trace_expected <- function(m, trace) {
  nt <- m$nt; nm <- m$nm; ne <- m$ne; ny <- m$ny; nx <- m$nx
  cv <- m$c; H <- m$H; B <- m$B; K <- m$K; G <- m$G; R <- m$R; W <- m$W
  p <- m$p; y <- m$y; x <- m$x
  if (trace == 0) return("")
  o <- oracle_kfilter(m, keep = TRUE)
  pr <- o$pr; auc <- o$auc; Puc <- o$Puc; v <- o$v; F <- o$F
  tpr <- o$tpr; utpr <- o$utpr; jd <- o$jd; au <- o$au; ap <- o$ap
  Pu <- o$Pu; Pp <- o$Pp

  txt <- character(0)
  emit <- function(...) txt <<- c(txt, ...)

  # 0-based element positions (1-based R indices)
  iPair <- function(i, j, t) i + nm * (j + nm * t)              # pair slot
  iApx <- function(k, i, j, t) 1L + k + ne * iPair(i, j, t)      # ap au
  iPpx <- function(a, b, i, j, t) 1L + a + ne * (b + ne * iPair(i, j, t))
  iAuc <- function(k, i, t) 1L + k + ne * (i + nm * t)
  iV <- function(r, i, j, t) 1L + r + ny * iPair(i, j, t)
  iJ <- function(j, i, t) 1L + j + nm * (i + nm * t)             # tpr jd [j,i,t]
  iU <- function(i, j, t) 1L + i + nm * (j + nm * t)             # utpr [i,j,t]

  # input echo
  emit("\n=======================    INPUT    ===============================\n")
  if (nt >= 1)
    for (k in trace_rng(0L, nx - 1L))
      emit(sprintf("x[%d,1] = %12.6g", k, x[1L + k]), "\n")
  emit(sprintf("nt = %d\nne = %d\nnm = %d\nny = %d\nnx = %d\n",
               nt, ne, nm, ny, nx))
  emit(trace_mat(p, nm, nm, "p[%d,%d] = %g\t", FALSE))
  for (mm in trace_rng(0L, nm - 1L)) {
    emit(sprintf(paste0("\n\nRegime %d\n========\n\n\n",
                        "\ta[t] = c + H a[t-1] + G u[t],     u[t] ~ N(0, K)\n",
                        "\ty[t] = W a[t] + B x[t] + e[t],    e[t] ~ N(0, R)\n\n"),
                 mm))
    emit(trace_mat(trace_slice(H, ne * ne * mm, ne * ne), ne, ne,
                   "H[%d,%d] = %12.6g\t", TRUE))
    emit(trace_mat(trace_slice(K, ne * ne * mm, ne * ne), ne, ne,
                   "K[%d,%d] = %12.6g\t", TRUE))
    emit(trace_mat(trace_slice(G, ne * ne * mm, ne * ne), ne, ne,
                   "G[%d,%d] = %12.6g\t", TRUE))
    emit(trace_col(trace_slice(cv, ne * mm, ne), ne, "c[%d,%d] = %12.6g\t", TRUE))
    emit(trace_mat(trace_slice(B, ny * nx * mm, ny * nx), ny, nx,
                   "B[%d,%d] = %12.6g\t", TRUE))
    emit(trace_mat(trace_slice(R, ny * ny * mm, ny * ny), ny, ny,
                   "R[%d,%d] = %12.6g\t", TRUE))
    emit(trace_mat(trace_slice(W, ny * ne * mm, ny * ne), ny, ne,
                   "W[%d,%d] = %12.6g\t", TRUE))
  }
  emit(paste0(strrep("-", 107), "\n"))

  # scratch that outlives a pair: PpWFinv is shown as it stands
  PpWFinv <- numeric(ne * ny)
  g <- (2 * pi)^((-ny) * 0.5)
  Tc <- as.integer(trace)

  for (t in trace_rng(0L, nt - 1L)) {
    st <- o$steps[[t + 1L]]
    missing <- st$missing
    if (Tc > t) emit(sprintf("\nt = %d\n", t)) else Tc <- 0L
    if (missing && Tc != 0L) emit(sprintf("missing value detected for t = %d\n", t))
    on <- Tc != 0L
    for (pp in st$pairs) {
      i <- pp$i; j <- pp$j
      if (!is.null(pp$PpWFinv)) PpWFinv <- pp$PpWFinv
      if (!on) next
      if (i == 0L && j == 0L)
        emit(trace_mat(p, nm, nm, "\t  p[%d,%d] = %12.6g", TRUE))
      # prediction
      apv <- trace_slice(ap, ne * iPair(i, j, t), ne)
      emit("ap = c + H %*% auc\n")
      emit(trace_col(trace_slice(cv, ne * j, ne), ne, "\t  c[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(H, ne * ne * j, ne * ne), ne, ne,
                     "\t  H[%d,%d] = %12.6g", TRUE))
      emit(trace_col(trace_slice(auc, ne * (i + nm * t), ne), ne,
                     "\tauc[%d,%d] = %12.6g", TRUE))
      emit(trace_col(apv, ne, "\t ap[%d,%d] = %12.6g", TRUE))
      Ppm <- trace_slice(Pp, ne * ne * iPair(i, j, t), ne * ne)
      emit(sprintf(paste0("\n S(i=%d) --> S(j=%d) at t = %d\t\t",
                          strrep("*", 47), "\n\nPp = H Puc H' + G K G'"),
                   i, j, t), "\n")
      emit(trace_mat(trace_slice(Puc, ne * ne * (i + nm * t), ne * ne), ne, ne,
                     "\tPuc[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(G, ne * ne * j, ne * ne), ne, ne,
                     "\t  G[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(K, ne * ne * j, ne * ne), ne, ne,
                     "\t  K[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(Ppm, ne, ne, "\t Pp[%d,%d] = %12.6g", FALSE))
      # innovation
      if (missing) {
        emit("\n\tmissing values for y ==> au = ap\n")
      } else {
        emit("v1 = y - W ap\n")
        emit(trace_col(trace_slice(y, ny * t, ny), ny, "\t  y[%d,%d] = %12.6g", TRUE))
        emit(trace_mat(trace_slice(W, ny * ne * j, ny * ne), ny, ne,
                       "\t  W[%d,%d] = %12.6g", TRUE))
        emit(trace_col(apv, ne, "\t ap[%d,%d] = %12.6g", TRUE))
        emit(trace_col(pp$v1, ny, "\t v1[%d,%d] = %12.6g", FALSE))
        emit("v = v1 - B x\n")
        emit(trace_mat(trace_slice(B, ny * nx * j, ny * nx), ny, nx,
                       "\t  B[%d,%d] = %12.6g", TRUE))
        emit(trace_col(trace_slice(x, nx * t, nx), nx, "\t  x[%d,%d] = %12.6g", TRUE))
        emit(trace_col(trace_slice(v, ny * iPair(i, j, t), ny), ny,
                       "\t  v[%d,%d] = %12.6g", FALSE))
      }
      # innovation covariance
      emit("F = W Pp W' + R = W PpW + R\n")
      emit(trace_mat(Ppm, ne, ne, "\t Pp[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(pp$PpW, ne, ny, "\tPpW[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(W, ny * ne * j, ny * ne), ny, ne,
                     "\t  W[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(R, ny * ny * j, ny * ny), ny, ny,
                     "\t  R[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(F, ny * ny * iPair(i, j, t), ny * ny), ny, ny,
                     "\t  F[%d,%d] = %12.6g", TRUE))
      # update
      if (!missing) {
        emit("\n", trace_mat(pp$Finv, ny, ny, "\tFinv[%d,%d] = %12.6g", TRUE))
        emit(sprintf("\t|F| = %12.6g\n", pp$detF))
      }
      # the trace's own check of Pu, with PpWFinv as it stands
      myPu <- numeric(ne * ne)
      for (a in trace_rng(0L, ne - 1L)) for (b in trace_rng(0L, ne - 1L)) {
        s <- 0
        for (k in trace_rng(0L, ny - 1L))
          s <- s + PpWFinv[1L + a + ne * k] * pp$PpW[1L + b + ne * k]
        myPu[1L + a + ne * b] <- s + Pp[iPpx(a, b, i, j, t)]
      }
      emit("au = ap + Pp W Finv v = ap + PpW Finv v\n")
      emit(trace_mat(PpWFinv, ne, ny, "\tPpWFinv[%d,%d] = %12.6g", TRUE))
      emit(trace_col(trace_slice(au, ne * iPair(i, j, t), ne), ne,
                     "\t     au[%d,%d] = %12.6g", TRUE))
      emit("Pu = Pp + Pp W Finv W' Pp\n")
      emit(trace_mat(trace_slice(Pu, ne * ne * iPair(i, j, t), ne * ne), ne, ne,
                     "\t     Pu[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(myPu, ne, ne, "\t   myPu[%d,%d] = %12.6g", TRUE))
      emit("freed myPu\n")
      # pair weight and joint density
      if (!missing) {
        emit(sprintf("\n\t        v = %12.6g\n\tv' Finv v = %12.6g\n",
                     v[iV(0L, i, j, t)], pp$vt))
        emit(sprintf(paste0("\njd[%d,%d] = tpr[%d,%d] * (2 * pi)^(ny/2) * ",
                            "exp(-0.5 * v' Finv v) / sqrt(det(F))"),
                     j, i, j, i))
        emit(sprintf(paste0("\n\t             p = %12.6g\n\t            pr = %12.6g",
                            "\n\t           tpr = %12.6g\n\t(2*pi)^(-ny/2) = %12.6g",
                            "\n\t    vtFinvv[0] = %12.6g\n\t          detF = %12.6g",
                            "\n\t       jd[%d,%d] = %12.6g\n"),
                     p[1L + j + nm * i], pr[1L + i + nm * t], tpr[iJ(j, i, t)],
                     g, pp$vt, pp$detF, j, i, jd[iJ(j, i, t)]))
      }
    }
    # time point: log-likelihood and posterior pair weights
    if (on) {
      emit(sprintf(paste0("\n\n              ", strrep("+", 63),
                          "\n\t       missing = %12s\n\tlog-Likelihood = %12.6g",
                          "\n\tjm             = %12.6g\n\n"),
                   if (missing) "TRUE" else "FALSE", st$loglik, st$jm))
      emit("utpr = jd * (1/jm)\n")
      emit(trace_mat(trace_slice(utpr, nm * nm * t, nm * nm), nm, nm,
                     "\tutpr[%d,%d] = %12.6g", TRUE))
    }
    # collapse; column t+1 of pr holds the caller's values beyond regime j
    for (j in trace_rng(0L, nm - 1L)) {
      if (!on) next
      col <- trace_slice(m$pr, nm * (t + 1L), nm)
      col[seq_len(j + 1L)] <- trace_slice(pr, nm * (t + 1L), j + 1L)
      prj <- col[j + 1L]
      cl <- st$collapse[[j + 1L]]
      emit("\n", trace_col(col, nm, "\t  pr[%d,%d] = %12.6g", TRUE))
      emit("as = au utpr / pr \n")
      emit(trace_col(cl$as, ne, "\tas[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(trace_slice(au, ne * nm * (j + nm * t), ne * nm), ne, nm,
                     "\tau[%d,%d] = %12.6g", FALSE))
      for (i in trace_rng(0L, nm - 1L)) {
        emit(sprintf("\n\t auc(j,t+1) - au(i,j,t) = %12.6g",
                     auc[iAuc(0L, j, t + 1L)] - au[iApx(0L, i, j, t)]),
             sprintf("\n\tutpr(i,j,t) / pr(j,t+1) = %12.6g", utpr[iU(i, j, t)] / prj),
             "\n")
      }
      emit("\n", sprintf("\tj= %d\n", j))
      emit(trace_mat(trace_slice(Pu, ne * ne * iPair(0L, j, t), ne * ne), ne, ne,
                     "\tPu[%d,%d] = %12.6g", TRUE))
      emit(trace_mat(cl$Ps, ne, ne, "\tPs[%d,%d] = %12.6g", FALSE))
    }
  }

  emit("\n\t\t", strrep("<>", 12), "        E N D   O F   L O O P      ",
       strrep("<>", 12), "\n")
  emit(paste0("freed ", c("HPucH", "GKG", "PpW", "Finv", "PpWFinv", "vtFinvv",
                          "Ps", "v1", "as", "_F"), "\n"))
  emit("Exiting kfilter_timeloop\n")
  paste(txt, collapse = "")
}

# --- fixtures of the golden files ------------------------------------------------

# Small models with simple decimals; each golden file golden/<name>.txt holds
# the expected trace of trace_cases()[[name]].
trace_cases <- function() {
  list(
    # two regimes, full 2 x 2 matrices, one NA in row 1 of y at t = 1: the
    # missing pair trace, S2, L1 with TRUE, P29 showing the last PpWFinv of
    # t = 0, C1 showing the caller's pr before it is overwritten
    nm2_missing = list(trace = 3L, model = trace_model(
      nt = 3, nm = 2, ne = 2, ny = 2, nx = 1,
      c = c(0.1, 0, 0.5, -0.2),
      H = c(0.5, 0, 0.1, 0.8, 0.9, 0.2, 0, 0.3),
      B = c(0.3, 0, 0, -0.4),
      K = c(1, 0, 0, 0.5, 2, 0.5, 0.5, 1),
      G = c(1, 0, 0, 1, 1, 0.5, 0, 1),
      R = c(0.5, 0, 0, 0.25, 1, 0.2, 0.2, 0.5),
      W = c(1, 0, 0, 1, 1, 0, 0.5, 2),
      p = c(0.9, 0.1, 0.2, 0.8),
      y = c(0.5, 1.2, 0.7, NA, -0.3, 0.4),
      x = c(1, 2, -1),
      pr0 = c(0.6, 0.4), auc0 = c(0, 1, 1, -0.5),
      Puc0 = c(1, 0, 0, 1, 2, 0.3, 0.3, 1))),
    # echo and end lines only; nx = 0 gives rows of B with no element
    trace_negative = list(trace = -1L, model = trace_model(
      nt = 2, nm = 1, ne = 1, ny = 1, nx = 0,
      c = 0.5, H = 0.9, B = double(0), K = 1, G = 1, R = 0.5, W = 2,
      p = 1, y = c(1, 2), x = double(0),
      pr0 = 1, auc0 = 0, Puc0 = 1)),
    # no time point: the echo (without x lines) and the end lines
    nt0 = list(trace = 1L, model = trace_model(
      nt = 0, nm = 2, ne = 1, ny = 1, nx = 2,
      c = c(0, 1), H = c(0.5, 0.5), B = c(1, 2, 3, 4), K = c(1, 2),
      G = c(1, 1), R = c(0.5, 1.5), W = c(1, 2),
      p = c(0.7, 0.3, 0.4, 0.6), y = double(0), x = double(0),
      pr0 = c(0.5, 0.5), auc0 = c(0, 0), Puc0 = c(1, 1))),
    # missing first time point: PpWFinv still holds its zero fill; only t = 0
    # is traced
    missing_first = list(trace = 1L, model = trace_model(
      nt = 2, nm = 1, ne = 2, ny = 1, nx = 1,
      c = c(0.2, -0.1), H = c(0.5, 0, 0.25, 0.5), B = 0.5,
      K = c(1, 0.5, 0.5, 2), G = c(1, 0, 0, 1), R = 0.5, W = c(1, 1),
      p = 1, y = c(NA, 0.4), x = c(1, 1),
      pr0 = 1, auc0 = c(1, 2), Puc0 = c(1, 0, 0, 1)))
  )
}
