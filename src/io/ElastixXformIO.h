// vexa::ElastixXformIO: reads a transform parameter file of the elastix
// registration tools, with the files of its initial transforms, into the
// transformations of a chain.
//
// Conventions: a file maps points of the fixed image's physical space to the
// moving image's (the direction of this system's archives, reference to
// floating), in the files' own coordinates (LPS), which are used as they
// are. Kinds read:
// - "TranslationTransform": x + t (parameters t).
// - "EulerTransform": R·(x − c) + c + t, parameters three angles in radians
//   and t; R = Rz·Rx·Ry, or Rz·Ry·Rx with (ComputeZYX "true").
// - "SimilarityTransform": s·R·(x − c) + c + t, parameters the vector part of
//   the unit quaternion of R, t and s.
// - "AffineTransform": A·(x − c) + c + t, parameters A row by row, then t.
// - "BSplineTransform" of (BSplineTransformSplineOrder 3): x plus the cubic
//   B-spline of the displacement coefficients on the grid given by GridSize,
//   GridOrigin, GridSpacing and GridDirection (column by column); the
//   parameters are all x coefficients (grid x fastest), then all y, then all
//   z. A point outside the grid's support (continuous grid index outside
//   [1, size − 2] on an axis) cannot be mapped. "RecursiveBSplineTransform"
//   has the same parameters and the same map.
// c is CenterOfRotationPoint, which the kinds with a centre require (as
// transformix does). The linear kinds become AffineXforms annotated "SPACE" =
// "LPS".
//
// A file whose initial transform is not "NoInitialTransform" is composed
// with that file's transformation (HowToCombineTransforms "Compose", the
// default): the initial transform is applied first. The initial transform is
// named by InitialTransformParameterFileName (current elastix) or
// InitialTransformParametersFileName (older elastix); where a file has both,
// the first wins, as in elastix; another entry whose name starts with
// "InitialTransform" in any case is refused, never left out. The name is
// translated by the mount-point rules (it is a path from outside) and then
// looked for as elastix looks for it, the first that exists winning: as
// written (absolute, or relative to the working directory); then, in case
// the working directory is another, relative to the directory of the naming
// file and to each directory above it (elastix writes it relative to its own
// working directory) and its last component ("/" or "\") beside the naming
// file (files are moved together), but never the naming file itself there. The result lists the transformations in the
// order they apply: the innermost initial transform first, the named file's
// own last.
//
// Files are read with ElastixParameterFile (its limits, and its checks for a
// user interrupt, which passes through). Failures throw ReadError for the
// file that failed (reached from the named file, when it is one of its
// initial transforms), its reason naming the unsupported or broken item: another kind, another combination than
// "Compose" (with an initial transform), another spline order, a 2D file, a
// binary-parameter file, wrong numbers of values, a missing centre, a
// singular matrix, a missing initial transform file, a cycle of initial
// transforms (a name found only as the naming file itself is one) or more
// than MaxChainLength files. Where the failure has a place in the file, the
// ReadError's position is its line: of a syntax error, or of the entry whose
// value is refused.

#pragma once

#include "base/Xform.h"

#include <string>
#include <vector>

namespace vexa
{

class CompressedStream;

class ElastixXformIO
{
public:
  // The most files one chain of initial transforms may have.
  static constexpr size_t MaxChainLength = 64;

  // The transformations of path and its initial transforms, in the order
  // they apply; path is used as it is (no mount points).
  static std::vector<Xform::SmartConstPtr> Read( const std::string& path );

  // As Read, the named file's own text from stream, open at its start.
  static std::vector<Xform::SmartConstPtr> Read( CompressedStream& stream, const std::string& path );
};

} // namespace vexa
