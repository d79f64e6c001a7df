# xform_points() on the objects that hold points in R (built here by hand in
# the shapes their packages give them): the same class and attributes come
# back, with only the coordinates changed.

affine <- sample_file("affine.xform")
mapped_by_routine <- function(xyz) routine(unname(xyz), affine)

mesh_xyz <- rbind(c(10, 20, 30), c(60, 70, 50), c(100, 20, 40), c(30, 90, 60))
# A mesh in the shape rgl gives it, with vertex normals.
mesh_of <- function(xyz, w = 1) {
  structure(list(vb = rbind(t(xyz * w), w), it = matrix(c(1L, 2L, 3L, 1L, 3L, 4L), 3),
                 normals = rbind(matrix(c(0, 0, 1), 3, nrow(xyz)), 1), material = list(color = "red")),
            class = c("mesh3d", "shape3d"), note = "kept")
}

test_that("a mesh3d keeps its faces, homogeneous coordinate and attributes, and drops its stale normals", {
  w <- c(1, 2, 1, 0.5)
  mesh <- mesh_of(mesh_xyz, w)
  mapped <- xform_points(mesh, affine, directions = FALSE)
  expect_identical(class(mapped), class(mesh))
  expect_identical(attr(mapped, "note"), "kept")
  expect_identical(names(mapped), c("vb", "it", "material"))
  expect_identical(mapped[c("it", "material")], mesh[c("it", "material")])
  expect_identical(mapped$vb[4, ], w)
  expect_equal(unname(t(mapped$vb[1:3, ]) / w), mapped_by_routine(mesh_xyz), tolerance = 1e-12)
})

test_that("a shapelist3d maps each of its shapes in one call", {
  shapes <- structure(list(mesh_of(mesh_xyz), mesh_of(mesh_xyz[3:1, ] + 5)), class = c("shapelist3d", "shape3d"))
  expect_identical(xyz(shapes), rbind(mesh_xyz, mesh_xyz[3:1, ] + 5))
  mapped <- xform_points(shapes, affine)
  expect_identical(attributes(mapped), attributes(shapes))
  expect_identical(mapped[[1]], xform_points(shapes[[1]], affine))
  expect_identical(mapped[[2]], xform_points(shapes[[2]], affine))
})

test_that("an hxsurf changes only X, Y and Z of its vertices", {
  surface <- structure(list(Vertices = data.frame(X = mesh_xyz[, 1], Y = mesh_xyz[, 2], Z = mesh_xyz[, 3],
                                                  PointNo = 1:4),
                            Regions = list(a = data.frame(V1 = 1:2, V2 = 2:3, V3 = c(3L, 4L))),
                            RegionList = "a", RegionColourList = "red"),
                       class = c("hxsurf", "list"))
  mapped <- xform_points(surface, affine)
  expect_identical(attributes(mapped), attributes(surface))
  expect_identical(mapped[-1], surface[-1])
  expect_identical(mapped$Vertices$PointNo, 1:4)
  expect_identical(unname(as.matrix(mapped$Vertices[1:3])), mapped_by_routine(mesh_xyz))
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

test_that("a neuron with synapses maps the x, y, z of its connectors too", {
  neuron <- neuron_trace(xyz_a, "a")
  neuron$connectors <- data.frame(treenode_id = 1:2, connector_id = c(11L, 12L), prepost = 0:1,
                                  x = xyz_b[, 1], y = xyz_b[, 2], z = xyz_b[, 3], confidence = 5L)
  expect_identical(xyz(neuron), rbind(xyz_a, xyz_b))
  mapped <- xform_points(neuron, affine)
  expect_identical(mapped$d, xform_points(neuron_trace(xyz_a, "a"), affine)$d)
  others <- setdiff(names(neuron$connectors), c("x", "y", "z"))
  expect_identical(mapped$connectors[others], neuron$connectors[others])
  expect_identical(unname(as.matrix(mapped$connectors[c("x", "y", "z")])), mapped_by_routine(xyz_b))
  expect_identical(mapped[c("NeuronName", "StartPoint")], neuron[c("NeuronName", "StartPoint")])
  # Connectors without coordinates are left alone.
  neuron$connectors <- data.frame(connector_id = 1:2)
  expect_identical(xform_points(neuron, affine)$connectors, neuron$connectors)
})

test_that("a neuronlist maps all its neurons in one call and keeps its metadata", {
  neurons <- structure(list(a = neuron_trace(xyz_a, "a"), b = neuron_trace(xyz_b, "b")),
                       class = c("neuronlist", "list"),
                       df = data.frame(id = c("a", "b"), type = c("PN", "LN"), row.names = c("a", "b")))
  # The points of all neurons are gathered into one matrix, mapped in one go.
  expect_identical(xyz(neurons), rbind(xyz_a, xyz_b))
  mapped <- xform_points(neurons, affine)
  expect_identical(class(mapped), class(neurons))
  expect_identical(attr(mapped, "df"), attr(neurons, "df"))
  expect_named(mapped, c("a", "b"))
  expect_identical(mapped$a, xform_points(neurons$a, affine))
  expect_identical(mapped$b, xform_points(neurons$b, affine))
  none <- structure(list(), class = c("neuronlist", "list"), df = data.frame())
  expect_identical(xform_points(none, affine), none)
})

test_that("a neuronlist's data frame with x, y, z columns is mapped with its neurons", {
  df <- data.frame(id = c("a", "b"), X = c(10, 60), Y = c(20, 70), Z = c(30, NA), row.names = c("a", "b"))
  neurons <- structure(list(a = neuron_trace(xyz_a, "a"), b = neuron_trace(xyz_b, "b")),
                       class = c("neuronlist", "list"), df = df)
  expect_identical(xyz(neurons), unname(rbind(xyz_a, xyz_b, as.matrix(df[-1]))))
  mapped <- xform_points(neurons, affine)
  expect_identical(names(attributes(mapped)), names(attributes(neurons)))
  expect_identical(mapped$a, xform_points(neurons$a, affine))
  mapped_df <- attr(mapped, "df")
  expect_identical(mapped_df$id, df$id)
  expect_identical(row.names(mapped_df), row.names(df))
  expect_identical(unname(as.matrix(mapped_df[-1])), mapped_by_routine(as.matrix(df[-1])))
})

test_that("dotprops change their points only with directions = FALSE", {
  points <- matrix(c(10, 60, 20, 70, 30, 50), 2, dimnames = list(NULL, c("X", "Y", "Z")))
  dots <- structure(list(points = points, alpha = c(0.5, 0.9), vect = matrix(c(1, 0, 0, 1, 0, 0), 2)),
                    class = c("dotprops", "list"), k = 20L)
  mapped <- xform_points(dots, affine, directions = FALSE)
  expect_identical(class(mapped), class(dots))
  expect_identical(attr(mapped, "k"), 20L)
  expect_identical(mapped[c("alpha", "vect")], dots[c("alpha", "vect")])
  expect_identical(dimnames(mapped$points), dimnames(points))
  expect_identical(unname(mapped$points), mapped_by_routine(points))
})

test_that("every class comes back to itself through the warp and its inverse", {
  warp <- sample_file("warp.xform")
  with_connectors <- neuron_trace(xyz_a, "a")
  with_connectors$connectors <- data.frame(connector_id = 1:2, x = xyz_b[, 1], y = xyz_b[, 2], z = xyz_b[, 3])
  mesh <- mesh_of(mesh_xyz, c(1, 2, 1, 0.5))
  mesh$normals <- NULL
  objects <- list(
    mesh3d = mesh,
    shapelist3d = structure(list(mesh, mesh), class = c("shapelist3d", "shape3d")),
    hxsurf = structure(list(Vertices = data.frame(X = mesh_xyz[, 1], Y = mesh_xyz[, 2], Z = mesh_xyz[, 3])),
                       class = c("hxsurf", "list")),
    neuron = with_connectors,
    neuronlist = structure(list(a = with_connectors, b = neuron_trace(xyz_b, "b")), class = c("neuronlist", "list"),
                           df = data.frame(id = c("a", "b"), x = c(10, 60), y = c(20, 70), z = c(30, 50))),
    dotprops = structure(list(points = xyz_b, alpha = c(0.5, 0.9)), class = c("dotprops", "list")))
  for (name in names(objects)) {
    there <- xform_points(objects[[name]], warp)
    expect_gt(max(abs(xyz(there) - xyz(objects[[name]]))), 1)
    back <- xform_points(there, warp, inverse = TRUE, accuracy = 1e-8)
    expect_equal(back, objects[[name]], tolerance = 1e-8, info = name)
  }
})

test_that("a malformed object is refused with what is expected of it", {
  cases <- list(
    list(object = structure(list(vb = matrix(0, 3, 2)), class = "mesh3d"),
         message = "the 'vb' of a mesh3d object must be a numeric matrix with 4 rows"),
    list(object = structure(list(d = matrix(0, 2, 3)), class = "neuron"),
         message = "the 'd' of a neuron object must be a data frame"),
    list(object = structure(list(d = data.frame(X = 1, Y = 2)), class = "neuron"),
         message = "it has no column z, its columns are: X, Y"),
    list(object = structure(list(Vertices = matrix(0, 2, 3)), class = "hxsurf"),
         message = "the 'Vertices' of a hxsurf object must be a data frame"),
    list(object = structure(list(structure(list(vb = 1:3), class = "mesh3d")), class = "shapelist3d"),
         message = "the 'vb' of a mesh3d object must be a numeric matrix with 4 rows"),
    list(object = structure(list(points = 1:3), class = "dotprops"),
         message = "the 'points' of a dotprops object must be a matrix"),
    list(object = structure(list(a = "b"), class = "neuronlist"),
         message = "no coordinates found in an object of class character"))
  for (case in cases)
    expect_error(xform_points(case$object, affine), case$message, fixed = TRUE, class = "vexar_error")
})

test_that("a class with only xyz() and xyz<- methods is mapped, and what they give is checked", {
  # Landmarks kept as a list of three coordinate vectors, as another package
  # might; its methods are registered as that package would register them.
  landmarks <- structure(list(label = c("p", "q"), coords = list(c(10, 60), c(20, 70), c(30, 50))),
                         class = "vexar_test_landmarks")
  registerS3method("xyz", "vexar_test_landmarks", function(x, ...) do.call(cbind, x$coords),
                   envir = asNamespace("vexar"))
  registerS3method("xyz<-", "vexar_test_landmarks", function(x, ..., value) {
    x$coords <- lapply(1:3, function(k) value[, k])
    x
  }, envir = asNamespace("vexar"))
  mapped <- xform_points(landmarks, affine)
  expect_s3_class(mapped, "vexar_test_landmarks")
  expect_identical(mapped$label, landmarks$label)
  expect_identical(do.call(cbind, mapped$coords), mapped_by_routine(do.call(cbind, landmarks$coords)))

  # A data frame of another package's class, with its coordinates in other
  # columns, is mapped through its own methods.
  registerS3method("xyz", "vexar_test_cells", function(x, ...) do.call(cbind, unclass(x)[c("px", "py", "pz")]),
                   envir = asNamespace("vexar"))
  registerS3method("xyz<-", "vexar_test_cells", function(x, ..., value) {
    x[c("px", "py", "pz")] <- as.data.frame(value)
    x
  }, envir = asNamespace("vexar"))
  cells <- data.frame(x = 1:2, px = c(10, 60), py = c(20, 70), pz = c(30, 50))
  class(cells) <- c("vexar_test_cells", "data.frame")
  mapped <- xform_points(cells, affine)
  expect_s3_class(mapped, "vexar_test_cells")
  expect_identical(mapped$x, 1:2)
  expect_identical(unname(do.call(cbind, unclass(mapped)[c("px", "py", "pz")])),
                   mapped_by_routine(do.call(cbind, unclass(cells)[c("px", "py", "pz")])))

  registerS3method("xyz", "vexar_test_flat", function(x, ...) unclass(x), envir = asNamespace("vexar"))
  expect_error(xform_points(structure(1:6, class = "vexar_test_flat"), affine),
               paste("xyz() of an object of class vexar_test_flat must give a numeric matrix with 3 columns,",
                     "not an object of class integer and length 6"),
               fixed = TRUE, class = "vexar_error")
})

test_that("xyz<- refuses coordinates of the wrong shape and keeps everything else", {
  neuron <- neuron_trace(xyz_a, "a")
  cases <- list(
    list(object = neuron, value = xyz_b,
         message = "a numeric matrix with 3 rows and 3 columns, not an object of class matrix and dimensions 2 x 3"),
    list(object = neuron, value = c(1, 2, 3), message = "not an object of class numeric and length 3"),
    list(object = neuron, value = matrix("a", 3, 3), message = "a numeric matrix with 3 rows and 3 columns"),
    list(object = c(1, 2, 3), value = xyz_a, message = "a numeric matrix with 1 rows and 3 columns"),
    list(object = mesh_of(mesh_xyz), value = xyz_a, message = "a numeric matrix with 4 rows and 3 columns"))
  for (case in cases)
    expect_error(xyz(case$object) <- case$value, case$message, fixed = TRUE, class = "vexar_error")

  point <- c(a = 1L, b = 2L, c = 3L)
  xyz(point) <- matrix(c(4.5, 5, 6), 1)
  expect_identical(point, c(a = 4.5, b = 5, c = 6))
  xyz(neuron) <- xyz_a + 1
  expect_identical(neuron, neuron_trace(xyz_a + 1, "a"))
})

# The linear part of the sample affine file, from the routine's images of the
# unit steps (the file's matrix in the column-vector convention).
affine_matrix <- function() {
  origin <- mapped_by_routine(matrix(0, 1, 3))
  t(mapped_by_routine(diag(3)) - origin[c(1, 1, 1), ])
}

test_that("dotprops tangents go with the matrix and are normalised; the rest as with directions = FALSE", {
  points <- matrix(c(10, 60, 90, 20, 70, 40, 30, 50, 60), 3, dimnames = list(NULL, c("X", "Y", "Z")))
  vect <- rbind(c(1, 0, 0), c(0, 0.6, 0.8), c(-0.48, 0.6, 0.64))
  dots <- structure(list(points = points, alpha = c(0.5, 0.9, 1), vect = vect), class = c("dotprops", "list"), k = 20L)
  mapped <- xform_points(dots, affine)
  expected <- t(affine_matrix() %*% t(vect))
  expected <- expected / sqrt(rowSums(expected^2))
  expect_equal(mapped$vect, expected, tolerance = 1e-12)
  expect_equal(rowSums(mapped$vect^2), rep(1, 3), tolerance = 1e-12)
  mapped$vect <- dots$vect
  expect_identical(mapped, xform_points(dots, affine, directions = FALSE))

  # Through a deformation, the tangent is the mapped direction of a short step along it.
  warp <- sample_file("warp.xform")
  curved <- xform_points(dots, warp)
  step <- 1e-4
  ahead <- xform_points(points + step * vect, warp)
  behind <- xform_points(points - step * vect, warp)
  secant <- (ahead - behind) / sqrt(rowSums((ahead - behind)^2))
  expect_equal(unname(curved$vect), unname(secant), tolerance = 1e-7)
})

test_that("the tangents of dotprops in a neuronlist are mapped as those of single dotprops", {
  points <- matrix(c(10, 60, 90, 20, 70, 40, 30, 50, 60), 3, dimnames = list(NULL, c("X", "Y", "Z")))
  vect <- rbind(c(1, 0, 0), c(0, 0.6, 0.8), c(-0.48, 0.6, 0.64))
  dots <- structure(list(points = points, alpha = c(0.5, 0.9, 1), vect = vect), class = c("dotprops", "list"), k = 20L)
  other <- structure(list(points = points[2:1, ], alpha = c(0.2, 0.3), vect = vect[3:2, ]),
                     class = c("dotprops", "list"), k = 5L)
  neurons <- structure(list(a = dots, b = neuron_trace(xyz_a, "b"), c = other), class = c("neuronlist", "list"),
                       df = data.frame(id = c("a", "b", "c"), x = c(10, 60, 5), y = c(20, 70, 6), z = c(30, 50, 7)))
  for (xforms in list(affine, sample_file("warp.xform"))) {
    mapped <- xform_points(neurons, xforms)
    expect_identical(names(attributes(mapped)), names(attributes(neurons)))
    expect_identical(mapped$a, xform_points(dots, xforms))
    expect_identical(mapped$b, xform_points(neurons$b, xforms))
    expect_identical(mapped$c, xform_points(other, xforms))
    expect_identical(attr(mapped, "df"), attr(xform_points(neurons, xforms, directions = FALSE), "df"))
  }
  kept <- xform_points(neurons, affine, directions = FALSE)
  expect_identical(kept$a$vect, vect)
  expect_identical(kept$a$points, xform_points(dots, affine)$points)
})

test_that("mesh normals are mapped as normals: perpendicular to the mapped faces, unit length", {
  # A flat square in the plane z = 30 with normals along z.
  square <- rbind(c(10, 20, 30), c(60, 20, 30), c(60, 70, 30), c(10, 70, 30))
  mesh <- mesh_of(square)
  mapped <- xform_points(mesh, affine)
  expect_identical(names(mapped), names(mesh))
  n <- mapped$normals
  expect_identical(n[4, ], mesh$normals[4, ])
  expect_equal(colSums(n[1:3, ]^2), rep(1, 4), tolerance = 1e-12)
  vertices <- t(mapped$vb[1:3, ])
  edges <- rbind(vertices[2, ] - vertices[1, ], vertices[4, ] - vertices[1, ])
  expect_equal(unname(edges %*% n[1:3, ]), matrix(0, 2, 4), tolerance = 1e-12)
  # The same side of the surface: the inverse transpose times the old normal.
  expected <- t(solve(affine_matrix())) %*% c(0, 0, 1)
  expect_equal(n[1:3, 1], drop(expected / sqrt(sum(expected^2))), tolerance = 1e-12)

  shapes <- structure(list(mesh, mesh_of(mesh_xyz)), class = c("shapelist3d", "shape3d"))
  both <- xform_points(shapes, affine)
  expect_identical(both[[1]], mapped)
  expect_identical(both[[2]], xform_points(shapes[[2]], affine))
  expect_identical(xform_points(shapes, affine, directions = FALSE)[[1]],
                   xform_points(mesh, affine, directions = FALSE))
  expect_error(xform_points(mesh, affine, directions = NA), "'directions' must be TRUE or FALSE", class = "vexar_error")
})

test_that("objects with directions have their arguments checked before the files are read", {
  dots <- structure(list(points = matrix(c(10, 20, 30), 1), vect = matrix(c(1, 0, 0), 1)),
                    class = c("dotprops", "list"))
  neurons <- structure(list(a = dots), class = c("neuronlist", "list"))
  cases <- list(
    list(args = list(accuracy = 0), message = "'accuracy' must be a single positive number"),
    list(args = list(threads = -1), message = "'threads' must be NA (the default count) or a single whole number >= 0"),
    list(args = list(na = "drop"), message = "na = \"drop\" applies to matrices and data frames only"),
    list(args = list(cols = 1:3), message = "'cols' applies to matrices and data frames only"),
    list(args = list(invert = TRUE), message = "unknown argument: invert"))
  # A file that does not exist: reading it first would give another error.
  absent <- file.path(tempdir(), "absent.xform")
  for (points in list(dots, neurons, mesh_of(mesh_xyz))) {
    for (case in cases) {
      expect_error(expect_no_warning(do.call(xform_points, c(list(points, absent), case$args))),
                   case$message, fixed = TRUE, class = "vexar_error", info = class(points)[1])
    }
  }
})
