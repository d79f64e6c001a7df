# Writes the sample data of the package into inst/extdata: transformation
# files of every kind the package reads, and a CSV of sample points.
# Run from the repository root:  Rscript tools/make-extdata.R
#
# The files have the layouts that users bring to xform_points(): typedstream
# archives (major version 1, a "registration" section naming the reference and
# floating studies around the transformation), a studylist directory, an ITK
# affine transform file. Every number is computed here, so the files can be
# made again at any time and come out byte for byte the same.
#
# All transformations are mild (a few degrees, a few per cent, a few mm) and
# share one space: a 120 x 140 x 100 mm box, which is the domain of the
# deformation, with its centre (60, 70, 50) as the centre of the affine parts.

out_dir <- file.path("inst", "extdata")
if (!file.exists("DESCRIPTION") || !dir.exists("inst"))
  stop("run this script from the root of the vexar repository")
dir.create(out_dir, showWarnings = FALSE)

domain <- c(120, 140, 100)
centre <- domain / 2
reference_study <- "images/template.nii"

# -- Affine parameters to a matrix ---------------------------------------------
# Points are row vectors: v maps to v %*% L + row 4 (translation), with the
# linear block L = S %*% R (linear, scale_shear, rotation below), S carrying
# scales and shears, R the rotations (degrees about x, then y, then z), all
# about the centre.
affine_matrix <- function(xlate, rotate, scale, shear = c(0, 0, 0), center = c(0, 0, 0)) {
  radians <- rotate * pi / 180
  ca <- cos(radians[1])
  sa <- sin(radians[1])
  cb <- cos(radians[2])
  sb <- sin(radians[2])
  cg <- cos(radians[3])
  sg <- sin(radians[3])
  rotation <- rbind(c(cb * cg, -cb * sg, -sb),
                    c(sa * sb * cg + ca * sg, -sa * sb * sg + ca * cg, sa * cb),
                    c(ca * sb * cg - sa * sg, -ca * sb * sg - sa * cg, ca * cb))
  scale_shear <- diag(scale)
  scale_shear[2, 1] <- shear[1]
  scale_shear[3, 1] <- shear[2]
  scale_shear[3, 2] <- shear[3]
  linear <- scale_shear %*% rotation
  list(linear = linear, translation = xlate - drop(center %*% linear) + center)
}

apply_affine <- function(m, points) sweep(points %*% m$linear, 2, m$translation, "+")

# -- Typedstream writing -------------------------------------------------------
num <- function(x) paste0(sprintf("%.10g", x), " ", collapse = "")

key_line <- function(depth, key, values) paste0(strrep("\t", depth), key, " ", values)

# Lines of a section: `body` is a character vector of already indented lines.
section <- function(depth, name, body) {
  c(paste0(strrep("\t", depth), name, " {"), body, paste0(strrep("\t", depth), "}"))
}

string_value <- function(x) paste0("\"", gsub("\"", "\\\\\"", x), "\" ")

affine_section <- function(depth, p) {
  section(depth, "affine_xform", c(
    key_line(depth + 1, "xlate", num(p$xlate)),
    key_line(depth + 1, "rotate", num(p$rotate)),
    key_line(depth + 1, "scale", num(p$scale)),
    key_line(depth + 1, "shear", num(p$shear)),
    key_line(depth + 1, "center", num(p$center))))
}

registration_section <- function(floating_study, body_at_depth_1) {
  section(0, "registration", c(
    key_line(1, "reference_study", string_value(reference_study)),
    key_line(1, "floating_study", string_value(floating_study)),
    body_at_depth_1))
}

archive_lines <- function(body) c("! TYPEDSTREAM 1.1", "", body)

write_lines <- function(lines, path, gzip = FALSE) {
  con <- if (gzip) gzfile(path, "wb") else file(path, "wb")
  on.exit(close(con))
  writeLines(lines, con, sep = "\n")
}

# -- affine.xform: a 12-parameter affine registration --------------------------
affine <- list(xlate = c(4.2, -3.1, 2.5), rotate = c(3, -2, 4.5), scale = c(1.05, 0.97, 1.02),
               shear = c(0.01, -0.005, 0.008), center = centre)
write_lines(archive_lines(registration_section("images/subject01.nii", affine_section(1, affine))),
            file.path(out_dir, "affine.xform"))

# -- warp.xform: a cubic B-spline deformation with its initial affine part -----
# 5 x 5 x 5 control points cover the domain with a spacing of domain / 2; the
# first control point lies one spacing before the origin. The coefficients are
# absolute control-point positions: the grid mapped by the initial affine
# transformation plus a smooth displacement of at most 3 mm, small against the
# 50-70 mm spacing, so the deformation is smooth and invertible.
initial <- list(xlate = c(1.5, -2, 1), rotate = c(2, -1.5, 3), scale = c(1.02, 0.98, 1.01),
                shear = c(0, 0, 0), center = centre)
dims <- c(5L, 5L, 5L)
spacing <- domain / (dims - 3)
grid <- as.matrix(expand.grid(x = (seq_len(dims[1]) - 2) * spacing[1],
                              y = (seq_len(dims[2]) - 2) * spacing[2],
                              z = (seq_len(dims[3]) - 2) * spacing[3]))
u <- sweep(grid, 2, domain, "/") * pi
displacement <- 3 * cbind(sin(u[, 2]) * cos(u[, 3]), sin(u[, 3]) * cos(u[, 1]), sin(u[, 1]) * cos(u[, 2]))
coefficients <- apply_affine(do.call(affine_matrix, initial), grid) + displacement
coefficient_lines <- c(paste0("\t\tcoefficients ", num(coefficients[1, ])),
                       paste0("\t\t", apply(coefficients[-1, , drop = FALSE], 1, num)))
warp <- archive_lines(registration_section("images/subject01.nii", section(1, "spline_warp", c(
  affine_section(2, initial),
  key_line(2, "absolute", "yes "),
  key_line(2, "dims", num(dims)),
  key_line(2, "domain", num(domain)),
  key_line(2, "origin", num(-spacing)),
  coefficient_lines))))
write_lines(warp, file.path(out_dir, "warp.xform"))

# -- warp_compressed.xform.gz: the same deformation, gzip-compressed -----------
write_lines(warp, file.path(out_dir, "warp_compressed.xform.gz"), gzip = TRUE)

# -- polynomial.xform: a mildly non-linear polynomial of degree 2 --------------
# Coefficients by monomial (1, x, y, z, x^2, xy, xz, y^2, yz, z^2 of the point
# minus the centre), one row per monomial with the x, y, z outputs.
polynomial <- rbind(c(1.0, -0.5, 2.0),
                    c(0.01, 0.005, 0),
                    c(-0.004, 0.02, 0.003),
                    c(0, 0.002, -0.01),
                    c(1e-4, 0, 0),
                    c(0, -5e-5, 0),
                    c(0, 0, 2e-5),
                    c(0, 8e-5, 0),
                    c(-3e-5, 0, 0),
                    c(0, 0, 6e-5))
poly_values <- as.vector(t(polynomial))
poly_lines <- split(poly_values, ceiling(seq_along(poly_values) / 10))
write_lines(archive_lines(registration_section("images/subject03.nii", section(1, "polynomial_xform", c(
  key_line(2, "degree", "2 "),
  key_line(2, "center", num(centre)),
  paste0("\t\tcoefficients ", num(poly_lines[[1]])),
  vapply(poly_lines[-1], function(v) paste0("\t\t", num(v)), ""))))),
  file.path(out_dir, "polynomial.xform"))

# -- template_subject02.list: a studylist directory with a rigid registration --
studylist_dir <- file.path(out_dir, "template_subject02.list")
dir.create(studylist_dir, showWarnings = FALSE)
write_lines(archive_lines(c(
  section(0, "source", key_line(1, "studyname", string_value(reference_study))),
  section(0, "source", key_line(1, "studyname", string_value("images/subject02.nii"))))),
  file.path(studylist_dir, "studylist"))
rigid <- list(xlate = c(-3, 4, 2), rotate = c(0, 1, 5), scale = c(1, 1, 1),
              shear = c(0, 0, 0), center = centre)
write_lines(archive_lines(registration_section("images/subject02.nii", affine_section(1, rigid))),
            file.path(studylist_dir, "registration"))

# -- affine.tfm: an ITK affine transform with a centre of rotation -------------
# ITK maps column vectors: x to A (x - c) + c + t, with A given row by row in
# Parameters, then t; the centre c is FixedParameters.
itk <- affine_matrix(xlate = c(0, 0, 0), rotate = c(-1, 2, -3), scale = c(0.99, 1.03, 1.0))
itk_matrix <- t(itk$linear)
itk_t <- c(2, -1, 0.5)
write_lines(c("#Insight Transform File V1.0",
              "#Transform 0",
              "Transform: AffineTransform_double_3_3",
              paste0("Parameters: ", sub(" $", "", num(c(t(itk_matrix), itk_t)))),
              paste0("FixedParameters: ", sub(" $", "", num(centre)))),
            file.path(out_dir, "affine.tfm"))

# -- elastix/: an elastix B-spline registration after its Euler transform ------
# TransformParameters.1.txt names TransformParameters.0.txt as its initial
# transform: points go through the Euler transform (angles in radians about
# the centre), then through the B-spline displacement, whose grid of 40 mm
# covers the box (its support spans grid indices 1 to size - 2).
elastix_dir <- file.path(out_dir, "elastix")
dir.create(elastix_dir, showWarnings = FALSE)
elastix_lines <- function(kind, parameters, initial, extra) {
  c(sprintf('(Transform "%s")', kind),
    sprintf("(NumberOfParameters %d)", length(parameters)),
    paste0("(TransformParameters ", sub(" $", "", num(parameters)), ")"),
    sprintf('(InitialTransformParametersFileName "%s")', initial),
    '(HowToCombineTransforms "Compose")',
    "(FixedImageDimension 3)", "(MovingImageDimension 3)", extra)
}
write_lines(elastix_lines("EulerTransform", c(0.02, -0.03, 0.05, 2, -1.5, 1), "NoInitialTransform",
                          c(paste0("(CenterOfRotationPoint ", sub(" $", "", num(centre)), ")"),
                            '(ComputeZYX "false")')),
            file.path(elastix_dir, "TransformParameters.0.txt"))
grid_size <- c(6, 7, 6)
n <- prod(grid_size)
wave <- function(phase) round(2 * sin(seq_len(n) * 0.7 + phase), 4)
write_lines(elastix_lines("BSplineTransform", c(wave(0), wave(2), wave(4)), "TransformParameters.0.txt",
                          c(paste0("(GridSize ", sub(" $", "", num(grid_size)), ")"),
                            "(GridIndex 0 0 0)", "(GridSpacing 40 40 40)", "(GridOrigin -40 -40 -40)",
                            "(GridDirection 1 0 0 0 1 0 0 0 1)", "(BSplineTransformSplineOrder 3)",
                            '(UseCyclicTransform "false")')),
            file.path(elastix_dir, "TransformParameters.1.txt"))

# -- points.csv: sample points marked in subject01, inside the domain ----------
points <- data.frame(
  name = sprintf("P%02d", 1:8),
  x = c(20, 60, 100, 35.5, 84.25, 60, 12, 108),
  y = c(30, 70, 110, 95, 42.5, 20, 125, 64),
  z = c(25, 50, 75, 15, 62, 88, 50, 40.75))
write.csv(points, file.path(out_dir, "points.csv"), row.names = FALSE, quote = FALSE)

# -- points_template.csv: the same points in the template ----------------------
# warp.xform maps a template position u to the subject position
# sum_ijk B_i(tx) B_j(ty) B_k(tz) c[cx + i, cy + j, cz + k], the cubic
# B-spline of the coefficients written above: control point j (from 0) sits at
# (j - 1) * spacing, so the cell of u is floor(u / spacing) and t the fraction.
# The template position of a subject point s solves warp(u) = s; Newton's
# method on this formula finds it to far below a nanometre.
bspline_weights <- function(t) c((1 - t)^3, 3 * t^3 - 6 * t^2 + 4, -3 * t^3 + 3 * t^2 + 3 * t + 1, t^3) / 6

warp_point <- function(u) {
  g <- u / spacing
  cell <- pmin(pmax(floor(g), 0), dims - 4)
  w <- lapply(1:3, function(axis) bspline_weights(g[axis] - cell[axis]))
  result <- c(0, 0, 0)
  for (k in 0:3) for (j in 0:3) for (i in 0:3) {
    row <- 1 + (cell[1] + i) + dims[1] * ((cell[2] + j) + dims[2] * (cell[3] + k))
    result <- result + w[[1]][i + 1] * w[[2]][j + 1] * w[[3]][k + 1] * coefficients[row, ]
  }
  result
}

warp_jacobian <- function(u, h = 1e-5) {
  sapply(1:3, function(axis) {
    step <- replace(c(0, 0, 0), axis, h)
    (warp_point(u + step) - warp_point(u - step)) / (2 * h)
  })
}

template_position <- function(s) {
  u <- s
  for (iteration in 1:50) {
    residual <- warp_point(u) - s
    if (max(abs(residual)) < 1e-12)
      return(u)
    u <- u - solve(warp_jacobian(u), residual)
  }
  stop("no template position found for subject point ", paste(s, collapse = ", "))
}

subject_xyz <- as.matrix(points[, c("x", "y", "z")])
template_xyz <- t(apply(subject_xyz, 1, template_position))
template <- data.frame(name = points$name, x = sprintf("%.10f", template_xyz[, 1]),
                       y = sprintf("%.10f", template_xyz[, 2]), z = sprintf("%.10f", template_xyz[, 3]))
write.csv(template, file.path(out_dir, "points_template.csv"), row.names = FALSE, quote = FALSE)

cat("wrote", length(list.files(out_dir, recursive = TRUE)), "files into", out_dir, "\n")
