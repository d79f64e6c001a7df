// vexa::XformIO: reads a transformation from whatever a path names, and
// writes one in the format its suffix selects.
//
// Read is where a caller's path comes in: it translates mount points
// (MountPoints) exactly once, and everything below it takes the translated
// path as it is. XformReaderTable identifies the file and hands it to the
// reader of its format (a studylist directory, a typedstream archive, an ITK
// text or binary transform file, an elastix parameter file and its initial
// transforms). Every failure (a path that does not exist, something that is
// not a transformation such as an image, a file that cannot be read) throws
// ReadError; Read and ReadSequence never give null or an empty sequence.
//
// ReadSequence is the general form: some files hold several transformations
// applied one after another (a composite). It returns them in the order they
// apply to a point, first applied first; a file of one transformation gives
// one. Read refuses a file of several transformations (ReadError), since one
// of them alone is not the file's mapping. A caller that inverts a file
// inverts its whole sequence: the inverses in reverse order.
//
// Write chooses by the exact (case-sensitive) suffix: ".tfm" and ".txt" give
// an ITK file (affine transformations only), ".nii"/".img" and
// ".nrrd"/".nhdr" are image formats this module does not write, anything else
// a typedstream archive with the section of the transformation's kind
// (ClassStreamOutput). What it cannot write (a null transformation, an image
// suffix, a non-affine transformation in an ITK file, a kind without an
// archive section, a file that cannot be written) throws Exception with the
// reason; refusals come before the file is touched. Write takes the path as
// it is (no mount points).

#pragma once

#include "base/Xform.h"

#include <string>
#include <vector>

namespace vexa
{

class XformIO
{
public:
  using SequenceType = std::vector<Xform::SmartConstPtr>;

  static Xform::SmartConstPtr Read( const std::string& path );

  static SequenceType ReadSequence( const std::string& path );

  static void Write( const Xform* xform, const std::string& path );
};

} // namespace vexa
