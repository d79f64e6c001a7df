/*
 * Maps arrays of points through a chain of transformations and writes m_NaValue where the chain
 * fails. The constructor sets the inversion accuracy. It then either reduces the chain to its
 * affine parts, or finds the entry whose locality keys can order the points and optionally builds
 * the affine reduction as a fallback. MapEach visits the points, in a sorted order when one is
 * given, and tries the chain, then the fallback for finite points. It counts fallbacks and
 * unmapped finite points.
 */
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
  this->FindLocalityKeys();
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

void
PointMapper::FindLocalityKeys()
{
  // Affine entries before the first non-affine one go into m_KeyPrefix, so keys are computed where
  // that entry receives the point. The search stops at the first non-affine entry whether or not
  // its key count qualifies.
  for ( size_t i = 0; i < this->m_Chain.Size(); ++i )
  {
    const XformListEntry& entry = this->m_Chain[i];
    if ( entry.IsAffine() )
    {
      this->m_KeyPrefix.Add( entry.GetXform(), entry.IsInverse(), entry.GetGlobalScale() );
      continue;
    }
    const size_t keys = entry.GetXform()->GetLocalityKeyCount();
    // At most 2³² keys, so every key value, 0 to 2³² − 1, fits the uint32_t that Key returns.
    if ( keys >= MinOrderedKeys && keys <= ( size_t( 1 ) << 32 ) )
    {
      this->m_KeyXform = entry.GetXform();
      this->m_KeyInverse = entry.IsInverse();
      this->m_NumberOfKeys = keys;
    }
    return;
  }
}

uint32_t
PointMapper::Key( const SpaceVectorType& point ) const
{
  SpaceVectorType v = point;
  // A point the affine entries cannot map (a non-finite one) still has a key:
  // it only decides when the point is mapped.
  this->m_KeyPrefix.ApplyInPlace( v );
  return static_cast<uint32_t>( this->m_KeyXform->GetLocalityKey( v, this->m_KeyInverse ) );
}

template<class Step, class Fail>
PointMapper::Counts
PointMapper::MapEach( SpaceVectorType* points, const size_t count, const uint32_t* order, Step step, Fail fail ) const
{
  Counts counts;
  for ( size_t k = 0; k < count; ++k )
  {
    const size_t i = order ? order[k] : k;
    SpaceVectorType v = points[i];
    // The chain works on a copy, so a failing chain leaves points[i] intact for the fallback.
    if ( step( this->m_Chain, v, i ) )
    {
      points[i] = v;
      continue;
    }

    // Non-finite inputs get NA but are not counted as unmapped.
    const bool finite = std::isfinite( points[i][0] ) && std::isfinite( points[i][1] ) && std::isfinite( points[i][2] );
    // The fallback writes points[i] directly. If it fails as well, the NA values below overwrite
    // whatever it left.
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

namespace
{

bool
ApplyStep( const XformList& chain, PointMapper::SpaceVectorType& v, size_t )
{
  return chain.ApplyInPlace( v );
}

void
NothingMore( size_t )
{
}

} // namespace

PointMapper::Counts
PointMapper::Map( SpaceVectorType* points, const size_t count ) const
{
  return this->MapEach( points, count, nullptr, ApplyStep, NothingMore );
}

PointMapper::Counts
PointMapper::Map( SpaceVectorType* points, const size_t count, Workspace& workspace ) const
{
  // Without a key entry, or with too few points, ordering is not used and the points are mapped in
  // array order.
  if ( !this->m_KeyXform || count < MinOrderedPoints )
    return this->Map( points, count );

  const RowOrder::Rows rows{ { &points[0][0], &points[0][1], &points[0][2] }, 3, count };
  RowOrder::Sort( *this, rows, 1, workspace );
  return this->MapEach( points, count, workspace.m_Order.data(), ApplyStep, NothingMore );
}

PointMapper::Counts
PointMapper::MapWithJacobians( SpaceVectorType* points, Matrix3x3<double>* jacobians, const size_t count ) const
{
  return this->MapEach(
    points, count, nullptr,
    [jacobians]( const XformList& chain, SpaceVectorType& v, const size_t i )
    { return chain.ApplyWithJacobian( v, jacobians[i] ); },
    [this, jacobians]( const size_t i )
    {
      // A point that gets NA coordinates gets an all-NA Jacobian too.
      for ( int r = 0; r < 3; ++r )
        for ( int c = 0; c < 3; ++c )
          jacobians[i][r][c] = this->m_NaValue;
    } );
}

} // namespace vexa
