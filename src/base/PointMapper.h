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
//
// Locality: when the chain's first transformation that is not affine has
// locality keys (Xform::GetLocalityKey; the affine entries before it are
// applied to the point to find its key), Map takes the points of a block in
// the order of their keys (RowOrder), so that a block of points in any order
// reads the deformation's parameters in passes rather than at random. Each
// result is written to its own point, and a point's result does not depend
// on the others, so the results are the same bit for bit whatever the order
// of the points and the blocks they come in. The ordering needs scratch
// memory, which the caller keeps in a Workspace (one per thread) and reuses
// from block to block; the larger the blocks, the longer the passes (the
// point loops use blocks of tens of thousands of points, or order a whole
// call's rows with RowOrder themselves).

#pragma once

#include "base/RowOrder.h"
#include "base/XformList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa
{

class PointMapper
{
public:
  using SpaceVectorType = XformList::SpaceVectorType;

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

  // Blocks of fewer points are mapped in the order given: ordering them
  // would cost more than it saves.
  static constexpr size_t MinOrderedPoints = 1 << 12;

  // Transformations with fewer keys are mapped in the order given: their
  // parameters (a B-spline grid of up to about 53^3 control points, 3.4 MB)
  // stay in the processor's caches, and ordering costs more than it saves.
  static constexpr size_t MinOrderedKeys = 1 << 17;

  // A thread's scratch memory for the ordering of its blocks; it grows to the
  // largest block it has seen and is kept for the next.
  using Workspace = RowOrder::Workspace;

  // chain is copied (its entries are shared). Throws ExitException when
  // affineOnly asks for affine parts that cannot be built.
  PointMapper( const XformList& chain, double accuracy, bool affineOnly, bool fallbackAffine, double naValue );

  // Maps count points in place, in the order of their locality keys when the
  // chain has them. count must be below 2^32.
  Counts Map( SpaceVectorType* points, size_t count, Workspace& workspace ) const;

  // Maps count points in place, in the order given (a caller that ordered
  // them itself).
  Counts Map( SpaceVectorType* points, size_t count ) const;

  // Maps count points in place, as Map, and gives each one's Jacobian matrix
  // (XformList::ApplyWithJacobian; that of the affine parts for a point mapped
  // through the fallback). A point that cannot be mapped gets naValue in its
  // coordinates and in all nine elements of its matrix.
  Counts MapWithJacobians( SpaceVectorType* points, Matrix3x3<double>* jacobians, size_t count ) const;

  // True when the chain's points have locality keys worth ordering by: its
  // first transformation that is not affine has at least MinOrderedKeys (and
  // at most 2^32).
  bool HasLocalityKeys() const { return static_cast<bool>( this->m_KeyXform ); }

  // A point's locality key, in [0, NumberOfKeys()); HasLocalityKeys() must
  // hold.
  uint32_t Key( const SpaceVectorType& point ) const;

  size_t NumberOfKeys() const { return this->m_NumberOfKeys; }

  // True when points the chain cannot map go through its affine parts.
  bool HasFallback() const { return this->m_HasFallback; }

private:
  // The loop of the Map functions: the points in the order given, or at
  // order[0], order[1], ... when order is not null; step( chain, point, i )
  // maps point i through the chain in place; fail( i ) marks what i leaves as
  // naValue beyond its coordinates.
  template<class Step, class Fail>
  Counts MapEach( SpaceVectorType* points, size_t count, const uint32_t* order, Step step, Fail fail ) const;

  // Sets m_KeyPrefix, m_KeyXform and m_NumberOfKeys from the chain.
  void FindLocalityKeys();

  XformList m_Chain;

  // The affine entries before the chain's first transformation that is not
  // affine, and that transformation when it has locality keys (null when
  // points are mapped in the order given).
  XformList m_KeyPrefix;
  Xform::SmartConstPtr m_KeyXform;
  bool m_KeyInverse = false;

  size_t m_NumberOfKeys = 0;

  XformList m_AffineParts;

  bool m_HasFallback = false;

  double m_NaValue;
};

} // namespace vexa
