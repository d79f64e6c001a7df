# Conversion between the two common conventions of world coordinates: LPS
# (x grows to the left, y to the posterior, z to the superior; ITK's) and RAS
# (x to the right, y to the anterior, z to the superior). The conversion
# negates x and y and is its own inverse.

lps_to_ras <- function(points) {
  flip_xy(points, sys.call())
}

ras_to_lps <- function(points) {
  flip_xy(points, sys.call())
}

flip_xy <- function(points, call) {
  flipped <- with_call(xyz(points), call)
  flipped[, 1:2] <- -flipped[, 1:2]
  with_call(`xyz<-`(points, value = flipped), call)
}
