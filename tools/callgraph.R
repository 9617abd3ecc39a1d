# The file-level call graph of R/: file A -> B when code in A names a
# function defined at the top level of B. Prints each file's callees, then the
# cycles (strongly connected groups of files); exits with status 1 on a cycle.
# Run from the package root: Rscript tools/callgraph.R [--why] [R-folder]
# With --why, each edge lists the names it stands for.
args <- commandArgs(trailingOnly = TRUE)
why <- "--why" %in% args
args <- setdiff(args, "--why")
dir <- if (length(args)) args[[1L]] else "R"
files <- sort(list.files(dir, pattern = "[.][Rr]$", full.names = TRUE))
exprs <- lapply(files, function(f) as.list(parse(f, keep.source = FALSE)))
names(exprs) <- basename(files)

# Top-level definitions `name <- function(...)` (and `name <- value`).
defined <- lapply(exprs, function(es) {
  nm <- vapply(es, function(e) {
    if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") &&
        is.name(e[[2L]])) as.character(e[[2L]]) else NA_character_
  }, "")
  nm[!is.na(nm)]
})
owner <- unlist(lapply(names(defined), function(f)
  stats::setNames(rep(f, length(defined[[f]])), defined[[f]])))

# Names a file uses: the free variables of its functions (codetools, shipped
# with R), so a local variable that shares a function's name is no call.
globals_of <- function(e) {
  if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") &&
      is.call(e[[3L]]) && identical(e[[3L]][[1L]], as.name("function")))
    return(codetools::findGlobals(eval(e[[3L]], baseenv()), merge = TRUE))
  all.names(e)
}
used <- lapply(exprs, function(es) unique(unlist(lapply(es, globals_of))))

edges <- lapply(names(exprs), function(f) {
  to <- unique(owner[intersect(used[[f]], names(owner))])
  sort(setdiff(to, f))
})
names(edges) <- names(exprs)

for (f in names(edges)) {
  cat(sprintf("%-22s -> %s\n", f,
              if (length(edges[[f]])) paste(edges[[f]], collapse = ", ") else "(none)"))
  if (why) for (g in edges[[f]]) {
    nm <- intersect(used[[f]], names(owner)[owner == g])
    cat(sprintf("%26s%s: %s\n", "", g, paste(sort(nm), collapse = ", ")))
  }
}

# Strongly connected components (Tarjan).
index <- 0L; stack <- character(); idx <- c(); low <- c(); on <- c(); sccs <- list()
visit <- function(v) {
  index <<- index + 1L; idx[v] <<- index; low[v] <<- index
  stack <<- c(stack, v); on[v] <<- TRUE
  for (w in edges[[v]]) {
    if (is.na(idx[w])) { visit(w); low[v] <<- min(low[v], low[w]) }
    else if (isTRUE(on[w])) low[v] <<- min(low[v], idx[w])
  }
  if (low[v] == idx[v]) {
    comp <- character()
    repeat {
      w <- stack[length(stack)]; stack <<- stack[-length(stack)]; on[w] <<- FALSE
      comp <- c(comp, w)
      if (w == v) break
    }
    if (length(comp) > 1L) sccs[[length(sccs) + 1L]] <<- sort(comp)
  }
}
for (v in names(edges)) { idx[v] <- NA_integer_ }
for (v in names(edges)) if (is.na(idx[v])) visit(v)

if (length(sccs)) {
  cat("\ncycles:\n")
  for (s in sccs) cat("  ", paste(s, collapse = " <-> "), "\n")
  quit(status = 1L)
}
cat("\nno cycle\n")
