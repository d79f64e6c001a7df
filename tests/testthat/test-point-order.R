# The point loop maps the rows of a call in the order of a large
# deformation's cells rather than in the order given; every row's result must
# be the same bit for bit as when rows are mapped in the order given, for
# every order of the rows and every thread count.

read_handle <- function(path, inverse) .Call(vexar:::`_vexar_read_xforms`, path, inverse, 1L)
map_handle <- function(handle, points, accuracy, threads) {
  .Call(vexar:::`_vexar_map_points`, handle, points, accuracy, FALSE, TRUE, threads, FALSE)
}

# A wavy deformation of a 100 mm cube on a 56 x 56 x 56 grid (53 cells per
# axis: enough cells that the rows are ordered), with a small rotation.
write_wavy_deformation <- function(path) {
  n <- 56
  spacing <- 100 / (n - 3)
  grid <- expand.grid(i = seq_len(n) - 2, j = seq_len(n) - 2, k = seq_len(n) - 2)
  x <- grid$i * spacing
  y <- grid$j * spacing
  z <- grid$k * spacing
  coefficients <- cbind(x + 0.05 * y + 1.5 * sin(y / 7), y - 0.05 * x + 1.5 * sin(z / 9), z + 1.5 * sin(x / 11))
  writeLines(c("! TYPEDSTREAM 2.4", "",
               "spline_warp {",
               "\tabsolute yes ",
               sprintf("\tdims %d %d %d ", n, n, n),
               "\tdomain 100 100 100 ",
               sprintf("\torigin %.10g %.10g %.10g ", -spacing, -spacing, -spacing),
               "\tcoefficients ",
               sprintf("%.17g %.17g %.17g ", coefficients[, 1], coefficients[, 2], coefficients[, 3]),
               "}"), path)
  path
}

# The rows mapped in calls of at most 2000 rows: calls that small are mapped
# in the order given.
map_in_small_calls <- function(handle, points, accuracy) {
  chunks <- split(seq_len(nrow(points)), ceiling(seq_len(nrow(points)) / 2000))
  do.call(rbind, lapply(chunks, function(rows) {
    mapped <- map_handle(handle, points[rows, , drop = FALSE], accuracy, 1L)
    attr(mapped, "fallback") <- NULL
    mapped
  }))
}

test_that("rows in any order map the same bit for bit as in the order given, on 1, 2 and 8 threads", {
  path <- write_wavy_deformation(withr::local_tempfile(fileext = ".xform"))
  n <- 60000
  set.seed(26)
  random <- matrix(runif(3 * n, -5, 105), ncol = 3)
  sorted <- random[order(floor(random[, 3]), floor(random[, 2]), random[, 1]), ]
  one_cell <- matrix(runif(3 * n, 43.5, 45.2), ncol = 3)
  with_na <- random
  with_na[seq(1, n, by = 3), 1] <- NA
  with_na[seq(2, n, by = 17), ] <- NA
  with_na[seq(3, n, by = 101), 2] <- NaN
  with_na[seq(5, n, by = 103), 3] <- Inf
  outside <- random
  outside[seq(1, n, by = 2), ] <- runif(3 * length(seq(1, n, by = 2)), -400, 500)
  orders <- list(random = random, `image order` = sorted, reversed = sorted[n:1, ], `one cell` = one_cell,
                 `NA rows` = with_na, `outside the grid` = outside)

  for (direction in c("forward", "inverse")) {
    handle <- read_handle(path, direction == "inverse")
    accuracy <- if (direction == "inverse") 1e-6 else 0
    for (name in names(orders)) {
      expected <- map_in_small_calls(handle, orders[[name]], accuracy)
      # Most rows inside the grid map (and the others fall back to the affine part).
      expect_gt(sum(!is.na(expected[, 1])), n / 2)
      given <- orders[[name]] + 0 # a copy of its own
      for (threads in c(1L, 2L, 8L)) {
        mapped <- map_handle(handle, orders[[name]], accuracy, threads)
        attr(mapped, "fallback") <- NULL
        expect_identical(mapped, expected, label = paste(direction, name, "on", threads, "threads"))
      }
      # The rows are mapped in place in the result, never in the points given.
      expect_identical(orders[[name]], given, label = paste(direction, name, "points after the calls"))
    }
  }
})

test_that("a call whose rows are sorted in several rounds per thread maps the same bit for bit", {
  # More rows than two threads sort in one round each (2^18 rows), with NA
  # rows among them: the sort then checks for interrupts between rounds.
  path <- write_wavy_deformation(withr::local_tempfile(fileext = ".xform"))
  n <- 2^19 + 2^17 + 7
  set.seed(27)
  points <- matrix(runif(3 * n, -5, 105), ncol = 3)
  points[seq(1, n, by = 11), 2] <- NA
  handle <- read_handle(path, FALSE)
  expected <- map_in_small_calls(handle, points, 0)
  for (threads in c(1L, 2L)) {
    mapped <- map_handle(handle, points, 0, threads)
    attr(mapped, "fallback") <- NULL
    expect_identical(mapped, expected, label = paste("on", threads, "threads"))
  }
})
