# xform_points() on the objects that hold points in R (built here by hand in
# the shapes their packages give them): the same class and attributes come
# back, with only the coordinates changed.

affine <- sample_file("affine.xform")
mapped_by_routine <- function(xyz) routine(unname(xyz), affine)

test_that("a mesh3d keeps its faces, homogeneous coordinate and attributes", {
  xyz <- rbind(c(10, 20, 30), c(60, 70, 50), c(100, 20, 40), c(30, 90, 60))
  w <- c(1, 2, 1, 0.5)
  mesh <- structure(list(vb = rbind(t(xyz * w), w), it = matrix(c(1L, 2L, 3L, 1L, 3L, 4L), 3),
                         material = list(color = "red")),
                    class = c("mesh3d", "shape3d"), note = "kept")
  mapped <- xform_points(mesh, affine)
  expect_identical(class(mapped), class(mesh))
  expect_identical(attr(mapped, "note"), "kept")
  expect_identical(mapped[c("it", "material")], mesh[c("it", "material")])
  expect_identical(mapped$vb[4, ], w)
  expect_equal(unname(t(mapped$vb[1:3, ]) / w), mapped_by_routine(xyz), tolerance = 1e-12)
})

neuron_trace <- function(xyz, label) {
  structure(list(NeuronName = label, StartPoint = 1L,
                 d = data.frame(PointNo = seq_len(nrow(xyz)), Label = 2L, X = xyz[, 1], Y = xyz[, 2],
                                Z = xyz[, 3], W = 1.5, Parent = c(-1L, seq_len(nrow(xyz) - 1L)))),
            class = c("neuron", "list"))
}
xyz_a <- rbind(c(10, 20, 30), c(12, 22, 33), c(15, 25, 35))
xyz_b <- rbind(c(60, 70, 50), c(61, 72, 52))

test_that("a neuron changes only X, Y and Z of its points", {
  neuron <- neuron_trace(xyz_a, "a")
  mapped <- xform_points(neuron, affine)
  expect_identical(class(mapped), class(neuron))
  expect_identical(mapped[names(mapped) != "d"], neuron[names(neuron) != "d"])
  expect_identical(mapped$d[c("PointNo", "Label", "W", "Parent")], neuron$d[c("PointNo", "Label", "W", "Parent")])
  expect_identical(unname(as.matrix(mapped$d[c("X", "Y", "Z")])), mapped_by_routine(xyz_a))
})

test_that("a neuronlist maps all its neurons in one call and keeps its metadata", {
  neurons <- structure(list(a = neuron_trace(xyz_a, "a"), b = neuron_trace(xyz_b, "b")),
                       class = c("neuronlist", "list"),
                       df = data.frame(id = c("a", "b"), type = c("PN", "LN"), row.names = c("a", "b")))
  # The points of all neurons are gathered into one matrix, mapped in one go.
  expect_identical(vexar:::point_coordinates(neurons, NULL)$xyz, rbind(xyz_a, xyz_b))
  mapped <- xform_points(neurons, affine)
  expect_identical(class(mapped), class(neurons))
  expect_identical(attr(mapped, "df"), attr(neurons, "df"))
  expect_named(mapped, c("a", "b"))
  expect_identical(mapped$a, xform_points(neurons$a, affine))
  expect_identical(mapped$b, xform_points(neurons$b, affine))
  none <- structure(list(), class = c("neuronlist", "list"), df = data.frame())
  expect_identical(xform_points(none, affine), none)
})

test_that("dotprops change their points only", {
  points <- matrix(c(10, 60, 20, 70, 30, 50), 2, dimnames = list(NULL, c("X", "Y", "Z")))
  dots <- structure(list(points = points, alpha = c(0.5, 0.9), vect = matrix(c(1, 0, 0, 1, 0, 0), 2)),
                    class = c("dotprops", "list"), k = 20L)
  mapped <- xform_points(dots, affine)
  expect_identical(class(mapped), class(dots))
  expect_identical(attr(mapped, "k"), 20L)
  expect_identical(mapped[c("alpha", "vect")], dots[c("alpha", "vect")])
  expect_identical(dimnames(mapped$points), dimnames(points))
  expect_identical(unname(mapped$points), mapped_by_routine(points))
})

test_that("a malformed object is refused with what is expected of it", {
  cases <- list(
    list(object = structure(list(vb = matrix(0, 3, 2)), class = "mesh3d"),
         message = "the 'vb' of a mesh3d object must be a numeric matrix with 4 rows"),
    list(object = structure(list(d = matrix(0, 2, 3)), class = "neuron"),
         message = "the 'd' of a neuron object must be a data frame"),
    list(object = structure(list(d = data.frame(X = 1, Y = 2)), class = "neuron"),
         message = "without columns x, y, z and with 2 numeric columns (X, Y)"),
    list(object = structure(list(points = 1:3), class = "dotprops"),
         message = "the 'points' of a dotprops object must be a matrix"),
    list(object = structure(list(a = "b"), class = "neuronlist"),
         message = "'points' must be a numeric matrix with 3 columns"))
  for (case in cases)
    expect_error(xform_points(case$object, affine), case$message, fixed = TRUE, class = "vexar_error")
})
