# Under load: many consecutive calls of kfilter_timeloop, normal and ending
# in an error, leave the process's heap and resident size flat (every
# scratch block goes back to the allocator, on every exit path), and forked
# workers compute exactly what the parent does (no state shared between
# calls). DRAVON_LOAD_N sets the number of normal calls (default 10^5,
# 2 * 10^4 under `make sanitize`); the error calls are a tenth of it.

load_n <- local({
  v <- Sys.getenv("DRAVON_LOAD_N")
  if (nzchar(v)) as.integer(v)
  else if (nzchar(Sys.getenv("DRAVON_SANITIZE"))) 20000L else 100000L
})

load_rss_kb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
}

# A proper model whose scratch (about 3 kB in a dozen blocks) would show
# in the resident size after a few thousand calls if it were not released.
load_args <- function(nt, nm, ne, ny, nx, trace = 0L) {
  set.seed(7)
  d <- list(nt = nt, nm = nm, ne = ne, ny = ny, nx = nx)
  z <- kfilter_sizes(d)
  case <- list(dims = d, inputs = list(
    c = stats::rnorm(z[["c"]]), H = 0.1 * stats::rnorm(z[["H"]]),
    B = stats::rnorm(z[["B"]]), K = fz_spd(ne, nm), G = stats::rnorm(z[["G"]]),
    R = fz_spd(ny, nm), W = stats::rnorm(z[["W"]]), p = fz_prob(nm, nm),
    y = stats::rnorm(z[["y"]]), x = stats::rnorm(z[["x"]]),
    pr0 = fz_prob(nm, 1), auc0 = double(ne * nm), Puc0 = fz_spd(ne, nm)))
  fz_args(case, lapply(fz_garbage(d), function(g) g * 0), trace)
}

# Bytes the C heap has handed out and not taken back: glibc's mallinfo2(),
# or AddressSanitizer's count when its runtime is loaded. Unlike the
# resident size this sees a leak that fits into free space the process
# already has. The probe is compiled on the spot; NULL without a compiler.
heap_probe <- local({
  probe <- NULL
  function() {
    if (!is.null(probe)) return(if (isFALSE(probe)) NULL else probe)
    dir <- tempfile("heap_probe")
    dir.create(dir)
    src <- file.path(dir, "heap_probe.c")
    writeLines(c(
      "#include <dlfcn.h>",
      "#include <malloc.h>",
      "#include <stddef.h>",
      "void heap_in_use(double *out) {",
      "  size_t (*asan)(void) = (size_t (*)(void))",
      "      dlsym(RTLD_DEFAULT, \"__sanitizer_get_current_allocated_bytes\");",
      "  if (asan) { out[0] = (double) asan(); return; }",
      "  struct mallinfo2 m = mallinfo2();",
      "  out[0] = (double) (m.uordblks + m.hblkhd);",
      "}"), src)
    so <- file.path(dir, paste0("heap_probe", .Platform$dynlib.ext))
    suppressWarnings(system2(file.path(R.home("bin"), "R"),
                             c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
                             stdout = TRUE, stderr = TRUE, env = "PKG_LIBS=-ldl"))
    probe <<- if (file.exists(so)) {
      dll <- dyn.load(so)
      sym <- getNativeSymbolInfo("heap_in_use", dll)
      function() .C(sym, double(1))[[1]]
    } else FALSE
    heap_probe()
  }
})

# Memory before and after n calls of `one`, after a warm-up that lets R's
# heap and the allocator reach their working size. Collections every 2000
# calls keep R's own garbage from growing its heap meanwhile, and two in a
# row before each reading leave only what is still referenced.
memory_growth <- function(n, one) {
  probe <- heap_probe()
  settle <- function() {
    invisible(gc())
    invisible(gc())
  }
  batches <- function(n) {
    for (b in seq_len(ceiling(n / 2000))) {
      for (k in seq_len(min(2000, n - 2000 * (b - 1)))) one()
      invisible(gc())
    }
    settle()
  }
  batches(max(2000, n %/% 20))
  rss <- load_rss_kb()
  heap <- if (!is.null(probe)) probe() else NA
  batches(n)
  r <- c(calls = n, rss_before = rss, rss_after = load_rss_kb(),
         heap_before = heap, heap_after = if (!is.null(probe)) probe() else NA)
  if (nzchar(Sys.getenv("DRAVON_LOAD_VERBOSE"))) {
    message(paste(names(r), r, sep = " = ", collapse = ", "))
  }
  r
}

# The resident size stays within 1 MB and, where the heap can be read, the
# heap within 64 kB: a leak of a single 8-byte block per call (32 bytes
# with the allocator's header) shows after 2000 calls. Under ASan the
# resident size says nothing (its allocator keeps what it once mapped, and
# shadow memory comes on top), and R's own use of the heap wanders by a
# few tens of kB; ASan's count of allocated bytes is exact, so the heap
# bound there is 256 kB, still far below the scratch of 2000 calls.
expect_flat <- function(r) {
  sanitized <- nzchar(Sys.getenv("DRAVON_SANITIZE"))
  if (!sanitized) expect_lt(r[["rss_after"]] - r[["rss_before"]], 1024)
  if (!is.na(r[["heap_before"]]))
    expect_lt(r[["heap_after"]] - r[["heap_before"]],
              if (sanitized) 262144 else 65536)
}

dot_c <- function(args) kfilter_dotC(args, bounds = FALSE)

test_that("consecutive calls of a small model keep the memory flat", {
  args <- load_args(nt = 1L, nm = 2L, ne = 8L, ny = 8L, nx = 1L)
  ll <- dot_c(args)$loglik
  expect_true(is.finite(ll) && ll != 1000)
  expect_flat(memory_growth(load_n, function() dot_c(args)))
})

test_that("calls that end in an error keep the memory flat", {
  # ne = 0 with a traced time point ends in the bound error on auc, after
  # the scratch (here mostly the ny x ny blocks of F) and the trace's myPu
  # have been taken; invalid dimensions end before anything is taken.
  bound <- load_args(nt = 1L, nm = 1L, ne = 0L, ny = 6L, nx = 0L,
                     trace = 1L)
  dims <- load_args(nt = 2L, nm = 1L, ne = 1L, ny = 1L, nx = 0L)
  dims$nx <- -1L
  cases <- list(
    list(args = bound, error = "\nout of bound: auc, index 1 = 0"),
    list(args = dims, error = "kfilter_timeloop: nx must be at least 0, got -1"))
  sink(nullfile())
  on.exit(sink(), add = TRUE)
  for (case in cases) {
    msg <- ""
    one <- function() msg <<- tryCatch({
      dot_c(case$args)
      ""
    }, error = conditionMessage)
    r <- memory_growth(max(2000L, load_n %/% 10L), one)
    expect_identical(msg, case$error)
    expect_flat(r)
  }
})

test_that("forked workers compute the same bits as serial calls", {
  skip_on_os("windows")
  # A mix of the fuzz cases, traced and untraced, through .C and
  # ms_filter(); each task returns the serialised outputs.
  task <- function(k) {
    set.seed(20250701 + k)
    case <- fz_case(big = k %% 5 == 0)
    trace <- if (k %% 2 == 0) 0L else fz_trace_value(case$dims$nt, case$big)
    r <- fz_run(fz_args(case, fz_garbage(case$dims), trace))
    f <- tryCatch({
      ia <- fz_interface_args(case)
      utils::capture.output(out <- suppressWarnings(ms_filter(
        do.call(ms_model, ia$model), ia$y, x = ia$x, init = ia$init,
        trace = if (is.na(trace)) -1L else trace)), file = nullfile())
      out$call <- NULL
      unclass(out)
    }, error = conditionMessage)
    serialize(list(r$out, r$error, r$printed, f), NULL)
  }
  ks <- seq_len(40)
  serial <- lapply(ks, task)
  forked <- parallel::mclapply(ks, task, mc.cores = 2, mc.preschedule = FALSE)
  expect_identical(forked, serial)
})
