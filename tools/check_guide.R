# make check: the installed package's guide opens with vignette("dravon").
v <- utils::vignette("dravon", package = "dravon")
if (!inherits(v, "vignette")) stop("vignette(\"dravon\") is not installed")
html <- file.path(v$Dir, "doc", v$PDF)
if (!nzchar(v$PDF) || !file.exists(html)) stop("the guide's HTML is not installed: ", html)
cat(sprintf("vignette(\"dravon\"): %s\n", html))
