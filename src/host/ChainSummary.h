// vexar::ChainSummary: what R shows of a chain's transformations, from the
// transformations themselves (Xform::Describe), one row per entry of the
// chain in its order.
//
// Describe returns a list: "kind" and "format" (the kind in words, the
// format of the file it was read from, NA when it came from none),
// "inverse" and "affine" (logical: applied inversely; affine, so that it has
// an exact inverse and a matrix); for the kinds on a grid, "dims" (an
// integer matrix n x 3, NA rows for other kinds) and "spacing" (n x 3, mm);
// "domain" (n x 6: the box x from, x to, y from, ..., NA where the
// transformation is defined everywhere); and, with grids true, "det_min" and
// "det_max" (the Jacobian determinant's range over the grid's points in the
// domain, of the transformation as the file defines it, whatever its
// direction in the chain; NA otherwise), which cost one determinant per grid
// point.
//
// AffineMatrix returns the 4 x 4 matrix of an all-affine chain for column
// vectors (p' = M p, homogeneous; the transpose of the core's row-vector
// matrix), or NULL when an entry is not affine.

#pragma once

#include <Rcpp.h>

namespace vexar
{

class ChainSummary
{
public:
  static SEXP Describe( SEXP handle, bool grids );

  static SEXP AffineMatrix( SEXP handle );
};

} // namespace vexar
