// vexa::XformListEntry: one link of a transformation chain.
//
// Holds a transformation, whether it is applied forward or inversely, and
// what is derived from it once, at construction, so that applying the entry
// to a point does no per-file work: the exact inverse of an affine
// transformation (computed whatever the inversion flag, so the affine-only
// reduction and forward entries share one rule) and checked views of the
// transformation as a control-point-grid deformation, a polynomial or an
// oriented B-spline field. An entry counts as affine when all views are null. Entries are immutable and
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

class OrientedBSplineXform;
class PolynomialXform;
class WarpXform;

class XformListEntry
{
public:
  typedef SmartConstPointer<XformListEntry> SmartConstPtr;

  // Throws FixedSquareMatrix<4,double>::SingularMatrixException when xform is
  // an affine transformation with a singular matrix.
  XformListEntry( const Xform::SmartConstPtr& xform, const bool inverse = false, const double globalScale = 1.0 );

  XformListEntry( const XformListEntry& ) = delete;
  XformListEntry& operator=( const XformListEntry& ) = delete;

  // The affine part of this entry: a deformation's initial affine
  // transformation (the identity when it has none), a polynomial's global
  // affine matrix, or the same affine transformation. A singular matrix on
  // the way ends in ExitException.
  SmartConstPtr CopyAsAffine() const;

  bool IsAffine() const { return !this->m_PolynomialView && !this->m_WarpView && !this->m_OrientedSplineView; }

  const Xform::SmartConstPtr& GetXform() const { return this->m_Xform; }

  bool IsInverse() const { return this->m_Inverse; }

  double GetGlobalScale() const { return this->m_GlobalScale; }

private:
  friend class XformList;

  const Xform::SmartConstPtr m_Xform;

  // Exact inverse when m_Xform is affine; null otherwise.
  const std::unique_ptr<const AffineXform> m_InverseAffine;

  const PolynomialXform* const m_PolynomialView;

  const WarpXform* const m_WarpView;

  const OrientedBSplineXform* const m_OrientedSplineView;

  const bool m_Inverse;

  const double m_GlobalScale;
};

} // namespace vexa
