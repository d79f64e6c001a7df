// vexa::ITKTransformFileIO: reads an ITK text transform file of any kind
// that ITKTransformFactory makes, or a composite of them.
//
// A file starts with the line "#Insight Transform File V1.0"; lines end in
// LF, CR LF or CR. Other lines, with blanks around them ignored, are empty,
// comments starting with "#" (such as "#Transform 0"), or "key: value" with
// the keys "Transform" (the type name; it starts a new transform),
// "Parameters" and "FixedParameters" (numbers separated by blanks, at most
// once per transform). A line of numbers alone continues the numbers of the
// line before it.
//
// Numbers are decimal as C writes them, read alike in every locale; a
// hexadecimal number or any other text among them is refused.
//
// A file holds either one transform, or a "CompositeTransform_..." followed
// by its components. ITK applies a composite's components in reverse order
// of listing (the one listed last first), and so the sequence read is in
// that order. A file of several transforms without a composite is a list of
// independent ones (per-volume motion correction writes such lists): one of
// them is read when picked by its number (from 1), and the whole list is
// refused with a message that says how to pick one. Two transforms of which
// the first is a BSplineDeformableTransform are that B-spline and its bulk
// transform, which Slicer writes so and which is not read: refused as such.
//
// The file is read through CompressedStream (gzip, bzip2 or xz data is
// decompressed) in chunks, so that memory holds one chunk besides the numbers
// read; every chunk of about a megabyte gives the host a chance to interrupt
// (HostConsole::CheckInterrupt, whose exception passes through). A text
// longer than MaxBytes, or a list of more than MaxNumbers numbers, is
// refused when reading reaches it.
//
// Every failure throws ReadError for the path: its position is the line of
// the item that cannot be read ("line 4"), where there is one, and its why
// names the item (transform type) and the fault.

#pragma once

#include "base/Xform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa
{

class CompressedStream;

class ITKTransformFileIO
{
public:
  // The most text (after decompression) a file may hold: a B-spline of 5
  // million control points printed with 17 digits.
  static constexpr uint64_t MaxBytes = uint64_t( 256 ) << 20;

  // The most numbers of one parameter list (128 MiB of doubles).
  static constexpr size_t MaxNumbers = size_t( 1 ) << 24;

  // The transformations in the order they apply to a point. With pick
  // (from 1), the pick-th of a list of independent transforms.
  static std::vector<Xform::SmartConstPtr> Read( const std::string& path, const size_t pick = 0 );

  // As Read, from the content of path, which stream has open at its start.
  static std::vector<Xform::SmartConstPtr> Read( CompressedStream& stream, const std::string& path, const size_t pick = 0 );

  // Whether [begin, end) as a whole is a decimal number as C writes it, with
  // an optional leading '+' ("inf" and "nan" included), read alike in every
  // locale; false for hexadecimal and out-of-range numbers and other text.
  static bool ParseNumber( const char* begin, const char* end, double& value );
};

} // namespace vexa
