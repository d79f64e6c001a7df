# The main job: maps the package's sample landmarks, marked in subject01,
# into the template and on to subject02, compares the template positions with
# those the sample data record, and prints input and output side by side.
# Run by tools/run after the package is installed.
library(vexar)

extdata <- system.file("extdata", package = "vexar")
points <- read.csv(file.path(extdata, "points.csv"))
recorded <- read.csv(file.path(extdata, "points_template.csv"))
columns <- c("x", "y", "z")

# warp.xform registers subject01 (floating) to the template (reference); a
# file maps reference -> floating, so subject points go to the template
# inversely. The studylist registers subject02 to the template: forward, it
# takes template points on to subject02. The files are read once each.
to_template <- read_xforms(file.path(extdata, "warp_compressed.xform.gz"), inverse = TRUE)
to_subject02 <- read_xforms(file.path(extdata, c("warp_compressed.xform.gz", "template_subject02.list")),
                            inverse = c(TRUE, FALSE))
in_template <- xform_points(points, to_template, accuracy = 1e-6)
in_subject02 <- xform_points(points, to_subject02, accuracy = 1e-6)

print(to_subject02)
cat("\n")
side_by_side <- cbind(points,
                      setNames(in_template[columns], c("x_template", "y_template", "z_template")),
                      setNames(in_subject02[columns], c("x_subject02", "y_subject02", "z_subject02")))
print(format(side_by_side, digits = 6), row.names = FALSE)
cat(sprintf("\nLargest difference from the template positions the sample data record: %.2g mm\n",
            max(abs(as.matrix(in_template[columns]) - as.matrix(recorded[columns])))))
