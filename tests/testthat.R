library(testthat)
library(dravon)
test_check("dravon")
