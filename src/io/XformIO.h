// vexa::XformIO: reads a transformation from whatever a path names, and
// writes one in the format its suffix selects.
//
// Read is where a caller's path comes in: it translates mount points
// (MountPoints) exactly once, and every reader below it (FileFormat,
// TypedStreamStudylist, ClassStreamInput, the ITK readers) takes the
// translated path as it is. It identifies the path (FileFormat) and
// dispatches: a studylist directory gives its deformation, else its affine
// transformation; a typedstream archive gives the deformation, polynomial or
// affine transformation it holds, tried in that order; an ITK transform file
// gives its affine transformation; an ITK HDF5 transform file gives its
// transformations (ITKHDF5TransformIO, which throws ReadError for a file it
// cannot read, and in a build without the HDF5 library); an elastix
// parameter file gives its
// transformation after those of its initial transforms (ElastixXformIO,
// which ends in ExitException for a file it cannot read). A path that does not exist, or names
// something that is not a transformation (an image, a study, an unknown
// file), ends in ExitException after a message to StdErr; a file of a
// transformation format that cannot be read gives a null pointer.
//
// ReadSequence is the general form: some files hold several transformations
// applied one after another (a composite). It returns them in the order they
// apply to a point, first applied first; a file of one transformation gives
// one. Where Read gives null, ReadSequence gives an empty sequence. Read
// refuses a file of several transformations (null, with a message), since
// one of them alone is not the file's mapping. A caller that inverts a file
// inverts its whole sequence: the inverses in reverse order.
//
// Write chooses by the exact (case-sensitive) suffix: ".tfm" and ".txt" give
// an ITK file (affine transformations only), ".nii"/".img" and
// ".nrrd"/".nhdr" are image formats this module does not write, anything else
// a typedstream archive. Write takes the path as it is (no mount points).

#pragma once

#include "base/Xform.h"

#include <string>
#include <vector>

namespace vexa
{

class XformIO
{
public:
  typedef std::vector<Xform::SmartConstPtr> SequenceType;

  static Xform::SmartConstPtr Read( const std::string& path );

  static SequenceType ReadSequence( const std::string& path );

  static void Write( const Xform* xform, const std::string& path );
};

} // namespace vexa
