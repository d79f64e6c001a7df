// vexa::AffineXformITKIO: one 3D affine transformation in the text transform
// file format of the Insight Toolkit.
//
// A file holds, one per line:
//   #Insight Transform File V1.0
//   #Transform 0                      ("# Transform 0" is accepted as well)
//   Transform: AffineTransform_double_3_3   (or _float_3_3)
//   Parameters: A11 A12 A13 A21 A22 A23 A31 A32 A33 t1 t2 t3
//   FixedParameters: c1 c2 c3
// A is the linear part as column vectors see it (A11..A33 row by row), t the
// translation and c the centre: a point x maps to A·(x − c) + c + t. In the
// row-vector matrix M of AffineXform, A is the transposed upper-left block,
// and row 3 is t + c − A·c.
//
// Reading accepts only that single-transform affine shape (other transform
// types, other indices and composite files are rejected), ignores a trailing
// carriage return on every line, and rejects a file with a missing or
// unreadable parameter or without its FixedParameters line (the centre,
// which ITK always writes). Numbers are read alike in every locale. The
// matrix is taken as it stands, without coordinate conversion; the result is
// annotated "SPACE" = "LPS", the convention of the toolkit the files come from.
//
// Writing puts the whole translation into Parameters and zeros into
// FixedParameters, with numbers in their shortest form that reads back exactly.

#pragma once

#include "base/AffineXform.h"
#include "system/SmartPointer.h"

#include <ostream>
#include <string>

namespace vexa
{

class AffineXformITKIO
{
public:
  // Writes the lines from "# Transform <index>" on.
  static void Write( std::ostream& stream, const AffineXform& affineXform, const unsigned int index );

  // Creates or truncates the file and writes one transformation; false when
  // the file cannot be created or written.
  static bool Write( const std::string& filename, const AffineXform& affineXform );

  // Null when the file cannot be opened, has another shape, or its matrix is singular.
  static AffineXform::SmartPtr Read( const std::string& filename );
};

} // namespace vexa
