# The main job: maps the package's sample points through a chain of its sample
# transformation files, forward and inversely, and prints input and output
# side by side. Run by tools/run after the package is installed.
library(vexar)

extdata <- system.file("extdata", package = "vexar")
points <- read.csv(file.path(extdata, "points.csv"))

# The affine registration forward, the (gzip-compressed) deformation
# inversely, then the ITK affine transform forward.
# The files are read once for each direction.
chain <- file.path(extdata, c("affine.xform", "warp_compressed.xform.gz", "affine.tfm"))
inverse <- c(FALSE, TRUE, FALSE)
there <- read_xforms(chain, inverse = inverse)
mapped <- xform_points(points, there, accuracy = 1e-6)

# The reverse chain with every direction flipped maps the points back.
back_again <- read_xforms(rev(chain), inverse = !rev(inverse))
back <- xform_points(mapped, back_again, accuracy = 1e-6)

print(there)
cat("\n")
side_by_side <- cbind(points, setNames(mapped[, c("x", "y", "z")], c("x_mapped", "y_mapped", "z_mapped")))
print(format(side_by_side, digits = 6), row.names = FALSE)
cat(sprintf("\nLargest difference after mapping back through the reverse chain: %.2g mm\n",
            max(abs(as.matrix(back[, c("x", "y", "z")]) - as.matrix(points[, c("x", "y", "z")])))))
