// vexa::XformListEntry: one link of a transformation chain.
//
// Holds a transformation, whether it is applied forward or inversely, and
// what is derived from it once, at construction, so that applying the entry
// to a point does no per-file work: the exact inverse of an affine
// transformation (computed whatever the inversion flag, so the affine-only
// reduction and forward entries share one rule). An entry counts as affine
// when its transformation says it is one (Xform::AsAffine); every other kind
// answers for its own affine part (Xform::MakeAffinePart). Entries are immutable and
// shared between chains. A non-affine transformation applied inversely is
// prepared for its numeric inverse (Xform::PrepareInverse) when the entry is
// made, so that chains only read their transformations and several threads
// may apply one chain at once.
//
// The global scale is used only to normalise Jacobian determinants.

#pragma once

#include "base/AffineXform.h"
#include "base/Xform.h"
#include "system/SmartConstPointer.h"

#include <memory>

namespace vexa
{

class XformListEntry
{
public:
  using SmartConstPtr = SmartConstPointer<XformListEntry>;

  // Throws FixedSquareMatrix<4,double>::SingularMatrixException when xform is
  // an affine transformation with a singular matrix, and Xform::NoInverse
  // when xform, applied inversely, cannot be (Xform::PrepareInverse).
  XformListEntry( const Xform::SmartConstPtr& xform, const bool inverse = false, const double globalScale = 1.0 );

  XformListEntry( const XformListEntry& ) = delete;
  XformListEntry& operator=( const XformListEntry& ) = delete;

  // The affine part of this entry: the same affine transformation, or the
  // affine part another kind gives (Xform::MakeAffinePart: a deformation's
  // initial affine transformation, a polynomial's global affine matrix, ...).
  // A singular matrix on the way ends in ExitException.
  SmartConstPtr CopyAsAffine() const;

  bool IsAffine() const { return !this->m_Xform || this->m_InverseAffine; }

  const Xform::SmartConstPtr& GetXform() const { return this->m_Xform; }

  // The transformation as an affine one when it is one (the forward
  // transformation, whatever the inversion flag); null otherwise.
  const AffineXform* GetAffine() const { return this->m_Affine; }

  bool IsInverse() const { return this->m_Inverse; }

  double GetGlobalScale() const { return this->m_GlobalScale; }

private:
  friend class XformList;

  const Xform::SmartConstPtr m_Xform;

  // m_Xform when it is affine; null otherwise.
  const AffineXform* const m_Affine;

  // Exact inverse when m_Xform is affine; null otherwise.
  const std::unique_ptr<const AffineXform> m_InverseAffine;

  const bool m_Inverse;

  const double m_GlobalScale;
};

} // namespace vexa
