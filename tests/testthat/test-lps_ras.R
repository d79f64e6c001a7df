# lps_to_ras() and ras_to_lps(): x and y change sign, z and everything else stay.

test_that("LPS and RAS convert into each other by negating x and y, in any point object", {
  m <- matrix(c(1, -4, 2, 5, 3, 6), 2, dimnames = list(c("a", "b"), c("x", "y", "z")))
  expected <- matrix(c(-1, 4, -2, -5, 3, 6), 2, dimnames = dimnames(m))
  expect_identical(lps_to_ras(m), expected)
  expect_identical(ras_to_lps(m), expected)
  expect_identical(ras_to_lps(lps_to_ras(m)), m)
  expect_identical(lps_to_ras(c(x = 1, y = 2, z = 3)), c(x = -1, y = -2, z = 3))
  df <- data.frame(id = 1:2, X = c(1, -4), Y = c(2, 5), Z = c(3, 6))
  expect_identical(lps_to_ras(df), transform(df, X = -X, Y = -Y))
  expect_error(lps_to_ras(matrix(0, 2, 2)), "must have 3 columns", class = "vexar_error")
})
