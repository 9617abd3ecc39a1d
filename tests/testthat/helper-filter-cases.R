# The table of dimensions over which the filter's outputs are compared with
# an oracle (the plain-R filter, or kfilter_timeloop for the .Call entry).
filter_cases <- read.table(header = TRUE, text = "
  nm ne ny nx nt
   1  1  1  1  5
   1  4  3  1  4
   2  1  1  0  6
   2  3  2  1  5
   2  4  2  0  4
   3  1  2  2  5
   3  2  3  2  4
   3  3  1  0  4
   2  2  3  2  6
   2  7  5  3  4")
