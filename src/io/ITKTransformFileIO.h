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
// A file holds either one transform, or a "CompositeTransform_..." followed
// by its components. ITK applies a composite's components in reverse order
// of listing (the one listed last first), and so the sequence read is in
// that order. A file of several transforms without a composite is refused:
// one of them alone is not the file's mapping.
//
// Every failure writes "ERROR: <path>: <what>" to StdErr, naming the item
// (line, transform type) that cannot be read, and gives an empty sequence.

#pragma once

#include "base/Xform.h"

#include <string>
#include <vector>

namespace vexa
{

class ITKTransformFileIO
{
public:
  // The transformations in the order they apply to a point; empty on failure.
  static std::vector<Xform::SmartConstPtr> Read( const std::string& path );
};

} // namespace vexa
