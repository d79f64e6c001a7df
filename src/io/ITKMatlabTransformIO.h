// vexa::ITKMatlabTransformIO: reads an ITK binary transform file as ITK (and
// so ANTs) writes it with the ".mat" suffix.
//
// The file is a sequence of MATLAB level-4 matrices, each a header of five
// 32-bit integers (type, rows, columns, imaginary flag, name length), the
// name with its terminating zero byte, and rows·columns numbers. The type
// word tells the byte order (thousands digit 0: little-endian, 1:
// big-endian) and the number type (tens digit 0: double, 1: float); other
// types and complex matrices are refused. The transform is the matrix named
// after its type (such as "AffineTransform_double_3_3") holding the
// parameter vector; a matrix named "fixed" holds the fixed parameters (the
// centre). ITKTransformFactory makes the transformation. ITK writes every
// list of numbers as a column: a matrix of another shape is refused, as ITK
// refuses it.
//
// The file is read through CompressedStream (gzip, bzip2 or xz data is
// decompressed) from front to back, so that memory holds the numbers that
// arrived, whatever a header promises; a matrix of more than
// ITKTransformFileIO::MaxNumbers numbers is refused, and reading gives the
// host a chance to interrupt about once per megabyte
// (HostConsole::CheckInterrupt, whose exception passes through).
//
// Every failure throws ReadError for the path.

#pragma once

#include "base/Xform.h"

#include <string>

namespace vexa
{

class CompressedStream;

class ITKMatlabTransformIO
{
public:
  static Xform::SmartConstPtr Read( const std::string& path );

  // As Read, from the content of path, which stream has open at its start.
  static Xform::SmartConstPtr Read( CompressedStream& stream, const std::string& path );
};

} // namespace vexa
