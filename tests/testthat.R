library(testthat)
library(vexar)

test_check("vexar")
