// vexa::PointMapper: maps blocks of points through a transformation chain as
// a call asked for it: the chain with its inversion accuracy, optionally
// reduced to its affine parts, and optionally a fallback through the affine
// parts for the points that the whole chain cannot map.
//
// The mapper is built once per call, on the calling thread (building it reads
// nothing but the chain; reducing a chain to affine parts may throw
// ExitException, which carries the reason). Map is then called by any number
// of threads at once on blocks of their own: it only reads the chains.
//
// A point that the chain cannot map becomes naValue in all three coordinates,
// unless a fallback is in use and the point's coordinates are finite: then it
// is mapped through the chain's affine parts instead and counted as a
// fallback. A point with NA, NaN or infinite coordinates is never counted,
// neither as a fallback nor as unmapped. A chain whose affine parts cannot be
// built (a singular linear part) maps without a fallback: the fallback is a
// help, not a condition of the call. Nothing is allocated per point.

#pragma once

#include "base/XformList.h"

#include <cstddef>

namespace vexa
{

class PointMapper
{
public:
  typedef XformList::SpaceVectorType SpaceVectorType;

  // What a block's mapping counted.
  struct Counts
  {
    // Points with finite coordinates that could not be mapped (now naValue).
    size_t m_Unmapped = 0;

    // Points mapped through the affine parts instead of the whole chain.
    size_t m_Fallbacks = 0;

    Counts& operator+=( const Counts& other )
    {
      this->m_Unmapped += other.m_Unmapped;
      this->m_Fallbacks += other.m_Fallbacks;
      return *this;
    }
  };

  // chain is copied (its entries are shared). Throws ExitException when
  // affineOnly asks for affine parts that cannot be built.
  PointMapper( const XformList& chain, double accuracy, bool affineOnly, bool fallbackAffine, double naValue );

  // Maps count points in place.
  Counts Map( SpaceVectorType* points, size_t count ) const;

  // Maps count points in place, as Map, and gives each one's Jacobian matrix
  // (XformList::ApplyWithJacobian; that of the affine parts for a point mapped
  // through the fallback). A point that cannot be mapped gets naValue in its
  // coordinates and in all nine elements of its matrix.
  Counts MapWithJacobians( SpaceVectorType* points, Matrix3x3<double>* jacobians, size_t count ) const;

  // True when points the chain cannot map go through its affine parts.
  bool HasFallback() const { return this->m_HasFallback; }

private:
  // The loop of Map and MapWithJacobians: step( chain, point, i ) maps
  // point i through the chain in place; fail( i ) marks what i leaves as
  // naValue beyond its coordinates.
  template<class Step, class Fail>
  Counts MapEach( SpaceVectorType* points, size_t count, Step step, Fail fail ) const;

  XformList m_Chain;

  XformList m_AffineParts;

  bool m_HasFallback = false;

  double m_NaValue;
};

} // namespace vexa
