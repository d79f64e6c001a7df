// Every kind of transformation as a chain sees it: whether its entry is
// affine, and that the entry's affine part (the affine-only reduction and the
// fallback of unmapped points) maps as the kind's own affine part does; and
// that a kind the chain has never heard of counts as not affine.

#include "base/AffineXform.h"
#include "base/DisplacementFieldXform.h"
#include "base/KernelSplineXform.h"
#include "base/OrientedBSplineXform.h"
#include "base/PointMapper.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "base/XformList.h"
#include "base/XformListEntry.h"

#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

using vexa::AffineXform;
using vexa::Matrix3x3;
using vexa::PointMapper;
using vexa::Xform;
using vexa::XformList;
using vexa::XformListEntry;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;

using Point = vexa::test::Point3;

namespace
{

const double NaN = std::numeric_limits<double>::quiet_NaN();

// A rotation, scaling and translation about a centre.
AffineXform
MakeTilted()
{
  return vexa::test::MakeAffine( { 3, -2, 5, 10, -7, 4, 1.1, 0.9, 1.2, 0.05, 0, -0.02, 20, 20, 20 } );
}

std::vector<double>
Wave( const size_t n, const double amplitude )
{
  std::vector<double> values( n );
  for ( size_t i = 0; i < n; ++i )
    values[i] = amplitude * std::sin( 0.7 * i + 0.3 );
  return values;
}

struct Kind
{
  const char* name;
  std::function<Xform::SmartConstPtr()> make;
  bool affine;
  // The kind's own affine part, as the kind defines it.
  std::function<Point( const Xform&, const Point& )> ownAffinePart;
};

Point
Unchanged( const Xform&, const Point& p )
{
  return p;
}

std::vector<Kind>
Kinds()
{
  const vexa::FixedVector<3, int> dims = vexa::test::MakeDims( 5, 5, 5 );
  return {
    { "affine", [] { return Xform::SmartConstPtr( new AffineXform( MakeTilted() ) ); }, true,
      []( const Xform& xform, const Point& p ) { return xform.Apply( p ); } },
    { "polynomial",
      [] { return Xform::SmartConstPtr( new vexa::PolynomialXform( vexa::test::MakeQuartic( MakePoint( 5, 10, 15 ), 40 ) ) ); },
      false,
      []( const Xform& xform, const Point& p )
      { return AffineXform( static_cast<const vexa::PolynomialXform&>( xform ).GetGlobalAffineMatrix() ).Apply( p ); } },
    { "B-spline",
      []
      {
        const AffineXform initial = MakeTilted();
        return Xform::SmartConstPtr( new vexa::SplineWarpXform( Point::Filled( 40 ), 10, &initial ) );
      },
      false, []( const Xform&, const Point& p ) { return MakeTilted().Apply( p ); } },
    { "oriented B-spline",
      [dims]
      {
        return Xform::SmartConstPtr( new vexa::OrientedBSplineXform( dims, MakePoint( -5, -5, -5 ), Point::Filled( 10 ),
                                                                     Matrix3x3<double>::Identity(), Wave( 3 * 125, 2 ) ) );
      },
      false, Unchanged },
    { "kernel spline",
      []
      {
        const std::vector<double> sources = { 0, 0, 0, 30, 0, 0, 0, 30, 0, 0, 0, 30, 30, 30, 30, 15, 5, 25 };
        std::vector<double> targets = sources;
        for ( size_t i = 0; i < targets.size(); ++i )
          targets[i] = 1.1 * targets[i] + 2 + std::sin( 1.3 * i );
        return Xform::SmartConstPtr( new vexa::KernelSplineXform( vexa::KernelSplineXform::ThinPlate, sources, targets ) );
      },
      false,
      []( const Xform& xform, const Point& p )
      { return AffineXform( static_cast<const vexa::KernelSplineXform&>( xform ).GetAffineMatrix() ).Apply( p ); } },
    { "displacement field",
      [dims]
      {
        return Xform::SmartConstPtr( new vexa::DisplacementFieldXform( dims, MakePoint( -5, -5, -5 ), Point::Filled( 10 ),
                                                                       Matrix3x3<double>::Identity(), Wave( 3 * 125, 2 ) ) );
      },
      false, Unchanged },
  };
}

const Point Samples[] = { MakePoint( 0, 0, 0 ), MakePoint( 12.5, -3, 27 ), MakePoint( -40, 60, 5 ), MakePoint( 300, 200, -100 ) };

// A kind defined here alone: a shift by 100 mm in x, defined where x < 50,
// with no affine part of its own (so its affine part is the identity).
class ShiftXform : public Xform
{
public:
  bool InDomain( const SpaceVectorType& v ) const override { return v[0] < 50; }

  SpaceVectorType Apply( const SpaceVectorType& v ) const override { return v + MakePoint( 100, 0, 0 ); }

  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double ) const override
  {
    u = v - MakePoint( 100, 0, 0 );
    return true;
  }

  Matrix3x3<double> GetJacobian( const SpaceVectorType& ) const override { return Matrix3x3<double>::Identity(); }

  double GetJacobianDeterminant( const SpaceVectorType& ) const override { return 1.0; }

  Xform* CloneVirtual() const override { return new ShiftXform( *this ); }
};

} // namespace

TEST( XformKinds, EntriesKnowTheirKindAndItsAffinePart )
{
  for ( const Kind& kind : Kinds() )
  {
    SCOPED_TRACE( kind.name );
    const Xform::SmartConstPtr xform = kind.make();
    EXPECT_EQ( kind.affine, xform->AsAffine() != nullptr );
    for ( const bool inverse : { false, true } )
    {
      const XformListEntry entry( xform, inverse );
      EXPECT_EQ( kind.affine, entry.IsAffine() );
      EXPECT_EQ( kind.affine, entry.GetAffine() == xform.GetConstPtr() );

      const XformListEntry::SmartConstPtr affine = entry.CopyAsAffine();
      EXPECT_TRUE( affine->IsAffine() );
      EXPECT_EQ( inverse, affine->IsInverse() );
      for ( const Point& p : Samples )
        ExpectPointNear( kind.ownAffinePart( *xform, p ), affine->GetXform()->Apply( p ), 1e-9 );
    }
  }
}

TEST( XformKinds, AnUnknownKindIsNotAffine )
{
  const Xform::SmartConstPtr shift( new ShiftXform );
  XformList chain;
  chain.Add( Xform::SmartConstPtr(
    new AffineXform( vexa::test::MakeAffine( { 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ) ) ) ); // a shift by 1 mm in x
  chain.Add( shift );
  EXPECT_FALSE( XformListEntry( shift ).IsAffine() );
  EXPECT_FALSE( chain.AllAffine() );

  // Affine only: the unknown kind stands for the identity, not for its shift.
  std::vector<Point> points = { MakePoint( 0, 1, 2 ), MakePoint( 60, 1, 2 ) };
  PointMapper affineOnly( chain, 0.0, true, false, NaN );
  EXPECT_EQ( 0u, affineOnly.Map( points.data(), points.size() ).m_Unmapped );
  ExpectPointNear( MakePoint( 1, 1, 2 ), points[0], 1e-12 );
  ExpectPointNear( MakePoint( 61, 1, 2 ), points[1], 1e-12 );

  // Fallback: the point inside the unknown kind's domain is shifted by the
  // whole chain; the one outside goes through the affine parts alone.
  points = { MakePoint( 0, 1, 2 ), MakePoint( 60, 1, 2 ) };
  PointMapper fallback( chain, 0.0, false, true, NaN );
  const PointMapper::Counts counts = fallback.Map( points.data(), points.size() );
  EXPECT_EQ( 1u, counts.m_Fallbacks );
  EXPECT_EQ( 0u, counts.m_Unmapped );
  ExpectPointNear( MakePoint( 101, 1, 2 ), points[0], 1e-12 );
  ExpectPointNear( MakePoint( 61, 1, 2 ), points[1], 1e-12 );
}

// What a summary shows of each kind: its name and, for the kinds on a grid,
// the grid, the box of the domain and the determinant's range over the grid
// points in the domain.
TEST( XformKinds, EachKindDescribesItself )
{
  struct Expected
  {
    const char* kind;
    int dims;
    double from, to;
    // The coordinates (the same on each axis) of the grid points in the domain.
    std::vector<double> points;
  };
  const Expected expected[] = { { "affine", 0, 0, 0, {} },
                                { "polynomial of degree 4", 0, 0, 0, {} },
                                { "B-spline deformation", 7, 0, 40, { 0, 10, 20, 30, 40 } },
                                { "B-spline deformation (oriented grid)", 5, 5, 25, { 5, 15, 25 } },
                                { "kernel spline of 6 landmarks", 0, 0, 0, {} },
                                { "displacement field", 5, -10, 40, { -5, 5, 15, 25, 35 } } };
  const std::vector<Kind> kinds = Kinds();
  ASSERT_EQ( std::size( expected ), kinds.size() );
  for ( size_t k = 0; k < kinds.size(); ++k )
  {
    SCOPED_TRACE( kinds[k].name );
    const Xform::SmartConstPtr xform = kinds[k].make();
    const Xform::Description description = xform->Describe( true );
    EXPECT_EQ( expected[k].kind, description.m_Kind );
    EXPECT_EQ( xform->Describe( false ).m_Kind, description.m_Kind );
    EXPECT_EQ( expected[k].dims > 0, description.m_HasGrid );
    EXPECT_EQ( expected[k].dims > 0, description.m_Bounded );
    if ( !description.m_HasGrid )
      continue;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for ( const double z : expected[k].points )
      for ( const double y : expected[k].points )
        for ( const double x : expected[k].points )
        {
          const double det = xform->GetJacobianDeterminant( MakePoint( x, y, z ) );
          low = std::min( low, det );
          high = std::max( high, det );
        }
    for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( expected[k].dims, description.m_GridDims[axis] );
      EXPECT_DOUBLE_EQ( 10, description.m_GridSpacing[axis] );
      EXPECT_NEAR( expected[k].from, description.m_DomainFrom[axis], 1e-12 );
      EXPECT_NEAR( expected[k].to, description.m_DomainTo[axis], 1e-12 );
    }
    EXPECT_NEAR( low, description.m_JacobianDeterminantMin, 1e-12 );
    EXPECT_NEAR( high, description.m_JacobianDeterminantMax, 1e-12 );
    EXPECT_TRUE( std::isnan( xform->Describe( false ).m_JacobianDeterminantMin ) );
  }
  EXPECT_EQ( "transformation", ShiftXform().Describe( true ).m_Kind );
  EXPECT_FALSE( ShiftXform().Describe( true ).m_HasGrid );
}
