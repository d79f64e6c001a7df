#include "base/PointMapper.h"

#include "system/Console.h"
#include "system/ExitException.h"

#include <cmath>

namespace vexa
{

PointMapper::PointMapper( const XformList& chain, const double accuracy, const bool affineOnly, const bool fallbackAffine,
                          const double naValue )
  : m_Chain( chain ),
    m_NaValue( naValue )
{
  this->m_Chain.SetInversionAccuracy( accuracy );
  if ( affineOnly )
  {
    this->m_Chain = ExitException::CarryingReason( StdErr, [this] { return this->m_Chain.MakeAllAffine(); } );
    // Every entry of an all-affine chain maps every point: no fallback needed.
    return;
  }
  if ( fallbackAffine )
  {
    try
    {
      this->m_AffineParts = this->m_Chain.MakeAllAffine();
      this->m_HasFallback = true;
    }
    catch ( const ExitException& )
    {
      // The affine parts cannot be built: the points the chain cannot map
      // stay NA, as without a fallback.
    }
  }
}

template<class Step, class Fail>
PointMapper::Counts
PointMapper::MapEach( SpaceVectorType* points, const size_t count, Step step, Fail fail ) const
{
  Counts counts;
  for ( size_t i = 0; i < count; ++i )
  {
    SpaceVectorType v = points[i];
    if ( step( this->m_Chain, v, i ) )
    {
      points[i] = v;
      continue;
    }

    const bool finite = std::isfinite( points[i][0] ) && std::isfinite( points[i][1] ) && std::isfinite( points[i][2] );
    if ( finite && this->m_HasFallback && step( this->m_AffineParts, points[i], i ) )
    {
      ++counts.m_Fallbacks;
      continue;
    }
    if ( finite )
      ++counts.m_Unmapped;
    for ( int col = 0; col < 3; ++col )
      points[i][col] = this->m_NaValue;
    fail( i );
  }
  return counts;
}

PointMapper::Counts
PointMapper::Map( SpaceVectorType* points, const size_t count ) const
{
  return this->MapEach(
    points, count, []( const XformList& chain, SpaceVectorType& v, size_t ) { return chain.ApplyInPlace( v ); },
    []( size_t ) {} );
}

PointMapper::Counts
PointMapper::MapWithJacobians( SpaceVectorType* points, Matrix3x3<double>* jacobians, const size_t count ) const
{
  return this->MapEach(
    points, count,
    [jacobians]( const XformList& chain, SpaceVectorType& v, const size_t i )
    { return chain.ApplyWithJacobian( v, jacobians[i] ); },
    [this, jacobians]( const size_t i )
    {
      for ( int r = 0; r < 3; ++r )
        for ( int c = 0; c < 3; ++c )
          jacobians[i][r][c] = this->m_NaValue;
    } );
}

} // namespace vexa
