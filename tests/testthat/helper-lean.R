# The likelihood-only entry called with the arrays of a model `m` as the
# oracle takes them (helper-oracle.R).
lean_loglik <- function(m, scaled = FALSE, filtered = TRUE, exact = TRUE) {
  nm <- m$nm; ne <- m$ne
  model <- lapply(m[c("c", "H", "B", "K", "G", "R", "W", "p")], as.double)
  start <- list(pr = as.double(m$pr[seq_len(nm)]),
                auc = as.double(m$auc[seq_len(ne * nm)]),
                Puc = as.double(m$Puc[seq_len(ne * ne * nm)]))
  .Call(dravon:::C_dravon_loglik,
        as.integer(c(m$nt, nm, ne, m$ny, m$nx)), model, start,
        as.double(m$y), as.double(m$x),
        list(scaled = scaled, filtered = filtered, exact = exact))
}
