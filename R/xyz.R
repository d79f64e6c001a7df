# xyz() and `xyz<-`: the pair of generics through which xform_points()
# reaches the coordinates of any object that holds 3D points. xyz(x) returns
# them as an n x 3 numeric matrix, one point per row (x, y, z); `xyz<-`(x,
# value) puts an n x 3 matrix of new coordinates back, in the same order, and
# returns the object with nothing else changed that the new coordinates do
# not make wrong. Another package makes its class mappable by registering
# these two methods, without touching vexar. The methods for the classes
# known here are in coordinates.R.

xyz <- function(x, ...) {
  UseMethod("xyz")
}

`xyz<-` <- function(x, ..., value) {
  UseMethod("xyz<-")
}
