# The thirty .C arguments of kfilter_timeloop, in order: name, storage mode
# and declared length in the dimensions (negative dimensions count as 0).
# Shared by the tests of the raw routine and by bench/ (which sources this
# file), so that the call is written out once.

kfilter_table <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
  name   mode    size
  nt     integer 1
  nm     integer 1
  ne     integer 1
  ny     integer 1
  nx     integer 1
  c      double  ne*nm
  H      double  ne*ne*nm
  B      double  ny*nx*nm
  K      double  ne*ne*nm
  G      double  ne*ne*nm
  R      double  ny*ny*nm
  W      double  ny*ne*nm
  v      double  ny*nm*nm*nt
  F      double  ny*ny*nm*nm*nt
  pr     double  nm*(nt+1)
  tpr    double  nm*nm*nt
  utpr   double  nm*nm*nt
  jd     double  nm*nm*nt
  spare  double  1
  auc    double  ne*nm*(nt+1)
  au     double  ne*nm*nm*nt
  ap     double  ne*nm*nm*nt
  p      double  nm*nm
  Puc    double  ne*ne*nm*(nt+1)
  Pu     double  ne*ne*nm*nm*nt
  Pp     double  ne*ne*nm*nm*nt
  y      double  ny*nt
  x      double  nx*nt
  loglik double  1
  trace  integer 1")

# Declared lengths of the arrays for dimensions d (a list nt, nm, ne, ny, nx).
kfilter_sizes <- function(d) {
  env <- lapply(d[c("nt", "nm", "ne", "ny", "nx")], function(n) max(n, 0))
  rows <- kfilter_table$mode == "double"
  stats::setNames(vapply(kfilter_table$size[rows], function(s)
    eval(parse(text = s)[[1]], env), double(1)), kfilter_table$name[rows])
}

# The argument list from a list with an element per name (spare, loglik and
# trace may be left out), in order and in the storage mode of each.
kfilter_args <- function(a, trace = a$trace) {
  if (is.null(a$spare)) a$spare <- double(1)
  if (is.null(a$loglik)) a$loglik <- double(1)
  a$trace <- if (is.null(trace)) 0L else trace
  out <- lapply(seq_len(nrow(kfilter_table)), function(k) {
    v <- a[[kfilter_table$name[k]]]
    if (is.null(v)) stop("kfilter_args: no `", kfilter_table$name[k], "`")
    storage.mode(v) <- kfilter_table$mode[k]
    as.vector(v)
  })
  stats::setNames(out, kfilter_table$name)
}

# One .C call of kfilter_timeloop (missing values allowed), with R's bounds
# check of the argument arrays when `bounds`.
kfilter_dotC <- function(args, bounds = TRUE) {
  op <- options(CBoundsCheck = bounds)
  on.exit(options(op))
  do.call(.C, c(list(dravon:::C_kfilter_timeloop), args, NAOK = TRUE))
}
