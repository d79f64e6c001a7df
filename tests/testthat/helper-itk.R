# The table of ITK's images of the points in a fixture directory
# (fixtures/<dir>/expected.csv, written by that directory's tools/make-*
# script).
itk_table <- function(dir) {
  read.csv(test_path("fixtures", dir, "expected.csv"), stringsAsFactors = FALSE)
}

# The points of one ITK fixture file (a table of tools/make-itk-fixtures or
# tools/make-itk-hdf5-fixtures) and ITK's images of them (NA where a grid
# does not cover the point), with the tolerance of ITK's computation: double
# for every file (ITK's double reader, which keeps the numbers of a float
# file as printed), float where only ITK's float reader reads the file.
itk_rows <- function(expected, file) {
  rows <- expected[expected$file == file, ]
  list(points = as.matrix(rows[c("x", "y", "z")]),
       images = as.matrix(rows[c("expected_x", "expected_y", "expected_z")]),
       tolerance = if (rows$precision[1] == "float") 1e-5 else 1e-9)
}

# A copy of ITK's B-spline fixture whose displacements are 20 times larger:
# enough to fold its grid (the Jacobian determinant goes negative).
folded_itk_bspline <- function() {
  text <- readLines(test_path("fixtures", "itk", "bspline_double.tfm"))
  line <- grep("^Parameters:", text)
  parameters <- as.double(strsplit(sub("^Parameters: ", "", text[line]), " ")[[1L]])
  text[line] <- paste("Parameters:", paste(sprintf("%.17g", 20 * parameters), collapse = " "))
  temp_file("folded.tfm", text)
}
