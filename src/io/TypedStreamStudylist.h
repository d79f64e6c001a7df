// vexa::TypedStreamStudylist: the registration stored in a studylist directory.
//
// The directory holds the archive "studylist", whose first two "source"
// sections name the reference and the floating study ("studyname"), and the
// archive "registration" (either may be gzip-compressed as name + ".gz"),
// whose section "registration" names its "reference_study" and
// "floating_study" and holds the affine transformation and optionally a
// deformation. Archives of the older kind name a "model_study" instead of the
// floating study and store the affine transformation in the other direction;
// it is inverted on reading. Both transformations are annotated with the
// study paths ("XFORM_FIXED_IMAGE_PATH", "XFORM_MOVING_IMAGE_PATH").
//
// Study names are kept as strings ("<unknown>" when missing); GetStudyPath
// gives null before a read.
//
// Paths are used as given: mount points are translated once, by the caller
// that takes the path from outside (XformIO::Read).

#pragma once

#include "base/AffineXform.h"
#include "base/WarpXform.h"
#include "system/SmartPointer.h"

#include <string>

namespace vexa
{

class TypedStreamStudylist
{
public:
  TypedStreamStudylist();

  // Reads the studylist in directory.
  explicit TypedStreamStudylist( const std::string& directory );

  TypedStreamStudylist( const TypedStreamStudylist& ) = delete;
  TypedStreamStudylist& operator=( const TypedStreamStudylist& ) = delete;

  ~TypedStreamStudylist();

  // False when either archive cannot be opened (a message goes to StdErr);
  // the study names read before that stay.
  bool Read( const std::string& directory );

  // Forgets names and transformations.
  void Clear();

  // The two study names in the order of the studylist archive (null before a read).
  const char* GetStudyPath( const int index ) const
  {
    return this->m_HasStudyPaths ? this->m_StudyPath[index].c_str() : nullptr;
  }

  int GetReferenceStudyIndex() const { return this->m_ReferenceStudyIndex; }

  const SmartPointer<AffineXform>& GetAffineXform() const { return this->m_AffineXform; }

  // Null when the registration holds no deformation.
  const SmartPointer<WarpXform>& GetWarpXform() const { return this->m_WarpXform; }

private:
  std::string m_StudyPath[2];

  bool m_HasStudyPaths;

  // 0 when the registration's reference study is the first study name, else 1.
  int m_ReferenceStudyIndex;

  SmartPointer<AffineXform> m_AffineXform;

  SmartPointer<WarpXform> m_WarpXform;
};

} // namespace vexa
