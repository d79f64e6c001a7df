// vexa::XformList: an ordered chain of transformations, each applied forward
// or inversely.
//
// The front entry is applied first. A forward entry rejects points outside
// its domain; an inverse affine entry uses the exact inverse precomputed by
// its entry; any other inverse entry is solved numerically to the chain's
// inversion accuracy (millimetres, 0.0 in a new chain). A point that cannot
// be mapped makes ApplyInPlace return false, and so does a result that is
// not finite (an overflow, or a NaN or infinite input); nothing is thrown per
// point.
//
// A chain is a value: copies share the (immutable) entries and their
// transformations. A finished chain is only read, so several threads may
// apply it at once.

#pragma once

#include "base/XformListEntry.h"

#include <deque>
#include <string>

namespace vexa
{

class XformList
{
public:
  using SpaceVectorType = FixedVector<3, double>;

  XformList() = default;

  void SetInversionAccuracy( const double accuracy ) { this->m_InversionAccuracy = accuracy; }

  double GetInversionAccuracy() const { return this->m_InversionAccuracy; }

  // Appends an entry: it is applied after all present entries.
  void Add( const Xform::SmartConstPtr& xform, const bool inverse = false, const double globalScale = 1.0 );

  // Appends the entries of another chain, shared, not copied: they are
  // applied after all present entries.
  void Append( const XformList& other );

  // Appends an entry of another chain, shared, not copied.
  void AddEntry( const XformListEntry::SmartConstPtr& entry ) { this->m_Entries.push_back( entry ); }

  // Prepends an entry: it is applied before all present entries.
  void AddToFront( const Xform::SmartConstPtr& xform, const bool inverse = false, const double globalScale = 1.0 );

  // Maps v through the chain in place; false when a forward entry's domain
  // excludes it, a numeric inverse fails or the result is not finite (v is
  // then unusable).
  bool ApplyInPlace( SpaceVectorType& v ) const;

  // Jacobian determinant of the whole chain at v; with correctGlobalScale the
  // entries' global scales are divided out. jacobian holds the product so far
  // when false is returned.
  bool GetJacobian( const SpaceVectorType& v, double& jacobian, const bool correctGlobalScale = true ) const;

  // Maps v through the chain in place, as ApplyInPlace, and gives the
  // Jacobian matrix of the whole chain at the original v (J[input][output],
  // as Xform::GetJacobian; global scales play no part): the entries' own
  // exact Jacobians multiplied by the chain rule, first entry on the left.
  // An inverse entry contributes the inverse of its transformation's
  // Jacobian at the point it maps to (the inverse function theorem). False
  // where ApplyInPlace fails, where an inverse entry's Jacobian is singular
  // there, and where the matrix is not finite; v and jacobian are then
  // unusable.
  bool ApplyWithJacobian( SpaceVectorType& v, Matrix3x3<double>& jacobian ) const;

  // True when every entry is affine.
  bool AllAffine() const;

  // The matrix of an all-affine chain (AffineXform's row-vector convention):
  // the product of its entries' matrices, each inverse entry's exact inverse
  // in its place, first entry on the left; the identity for an empty chain.
  // False, with matrix unchanged, when an entry is not affine.
  bool GetAffineMatrix( AffineXform::MatrixType& matrix ) const;

  // The chain of the entries' affine parts (inversion accuracy 0.0).
  XformList MakeAllAffine() const;

  // Image paths from the meta information of the first and the last
  // transformation, swapped for inverse entries; the chain must not be empty.
  std::string GetFixedImagePath() const;
  std::string GetMovingImagePath() const;

  size_t Size() const { return this->m_Entries.size(); }

  const XformListEntry& operator[]( const size_t i ) const { return *this->m_Entries[i]; }

  // The shared entry i, for another chain to hold.
  const XformListEntry::SmartConstPtr& GetEntry( const size_t i ) const { return this->m_Entries[i]; }

private:
  // Maps v inversely through one entry; false when the numeric inverse fails.
  bool ApplyInverseEntry( const XformListEntry& entry, SpaceVectorType& v ) const;

  std::deque<XformListEntry::SmartConstPtr> m_Entries;

  double m_InversionAccuracy = 0.0;
};

} // namespace vexa
