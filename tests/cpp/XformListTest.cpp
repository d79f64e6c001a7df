/*
 * Exercises XformList, an ordered chain of shared transformations that are each applied either
 * forward or inversely, through gtest cases. A point passes through the entries from front to
 * back. An inverse entry is solved to the chain's inversion accuracy, except an affine one, which
 * is inverted exactly. ApplyInPlace returns false when an entry cannot map the point, when a
 * forward deformation gets a point outside its domain, or when any value is not finite. Further
 * cases cover the Jacobian determinant, the fused ApplyWithJacobian, reduction by MakeAllAffine,
 * Append, the fixed and moving image paths, and the errors raised when an entry cannot be added.
 */
#include "base/XformList.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "system/ExitException.h"

#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>

using vexa::AffineXform;
using vexa::Xform;
using vexa::XformList;
using Vector3 = vexa::test::Point3;
using vexa::test::ExpectPointNear;
using vexa::test::MakeDims;
using vexa::test::MakePoint;
using vexa::test::MakeSharedAffine;
using SingularMatrix4x4 = vexa::FixedSquareMatrix<4, double>::SingularMatrixException;

namespace
{

// A smooth deformation on a 10 mm cube with a 5x5x5 control grid.
vexa::SplineWarpXform::SmartPtr
MakeWarp( const AffineXform* initial )
{
  // No parameter vector is handed to the constructor; the loop below reads and writes parameters
  // only through the warp's own accessors.
  vexa::SmartPointer<vexa::Vector<double>> noParameters;
  vexa::SplineWarpXform::SmartPtr warp(
    new vexa::SplineWarpXform( MakePoint( 10, 10, 10 ), MakeDims( 5, 5, 5 ), noParameters, initial ) );
  // Adds 0.2·sin(0.7·p) to each parameter. The perturbation is deterministic and at most 0.2 in
  // size, so every run sees the same warp and the warp is not the identity.
  for ( size_t p = 0; p < warp->ParamVectorDim(); ++p )
    warp->SetParameter( p, warp->GetParameter( p ) + 0.2 * std::sin( 0.7 * p ) );
  return warp;
}

} // namespace

TEST( XformList, EmptyChainIsIdentity )
{
  // A default-constructed chain has no entries. It returns each finite point unchanged, with a
  // Jacobian determinant of 1.
  const XformList chain;
  Vector3 v = MakePoint( 1, 2, 3 );
  EXPECT_TRUE( chain.ApplyInPlace( v ) );
  EXPECT_EQ( MakePoint( 1, 2, 3 ), v );

  // Set to 0 first, so that passing the next check shows GetJacobian wrote the 1 rather than
  // leaving the value alone.
  double jacobian = 0;
  EXPECT_TRUE( chain.GetJacobian( v, jacobian ) );
  EXPECT_EQ( 1.0, jacobian );
}

TEST( XformList, InverseAffineEntryIsExactPreimageWhateverTheAccuracy )
{
  const AffineXform::SmartPtr affine = MakeSharedAffine( { 5, 0, 0, 0, 0, 30, 2, 2, 2, 0, 0, 0, 0, 0, 0 } );
  const Vector3 u = MakePoint( 1, -2, 3 );
  Vector3 v = affine->Apply( u );

  XformList chain;
  // The second argument, true, marks the entry as applied inversely.
  chain.Add( affine, true );
  // An accuracy of 100 would let a numeric search stop far from the preimage. The 1e-12 tolerance
  // below can hold only because the affine entry is inverted exactly, whatever this setting.
  chain.SetInversionAccuracy( 100 );
  EXPECT_TRUE( chain.ApplyInPlace( v ) );
  ExpectPointNear( u, v, 1e-12 );
}

TEST( XformList, AppliesEntriesFrontToBack )
{
  const AffineXform::SmartPtr translate = MakeSharedAffine( { 10, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
  const AffineXform::SmartPtr scale = MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 0 } );

  XformList chain;
  // Add appends at the back and AddToFront inserts at the front, so the chain runs translate, then
  // scale.
  chain.Add( scale );
  chain.AddToFront( translate );
  // Worked through: x = 1 plus the translation of 10 gives 11, and the scaling by 2 gives 22.
  // Scaling first would give 12 instead.
  Vector3 v = MakePoint( 1, 0, 0 );
  EXPECT_TRUE( chain.ApplyInPlace( v ) );
  ExpectPointNear( MakePoint( 22, 0, 0 ), v, 1e-12 ); // translate first, then scale
}

TEST( XformList, ForwardDeformationRejectsPointsOutsideItsDomainInverseDoesNotTest )
{
  // A warp without an initial affine transformation. Points with x = 11 or x = -1 are rejected by
  // its forward entry below.
  const vexa::SplineWarpXform::SmartPtr warp = MakeWarp( nullptr );

  XformList forward;
  forward.Add( warp );
  Vector3 outside = MakePoint( 11, 5, 5 );
  // A forward deformation entry fails a point outside its domain. GetJacobian on the next lines
  // fails in the same way.
  EXPECT_FALSE( forward.ApplyInPlace( outside ) );
  double jacobian;
  EXPECT_FALSE( forward.GetJacobian( MakePoint( -1, 5, 5 ), jacobian ) );

  // Inverse: only the numeric search can fail, and it succeeds here.
  XformList inverse;
  inverse.Add( warp, true );
  // 1e-6 is tighter than the 1e-5 tolerance of the round trip checked below, which leaves room for
  // where the search stops.
  inverse.SetInversionAccuracy( 1e-6 );
  const Vector3 u = MakePoint( 4, 5, 6 );
  Vector3 v = warp->Apply( u );
  EXPECT_TRUE( inverse.ApplyInPlace( v ) );
  ExpectPointNear( u, v, 1e-5 );
}

TEST( XformList, JacobianOfAffineChainIsProductOfScalings )
{
  XformList chain;
  // The Jacobian determinants multiply along the chain. The first entry scales by 2, giving 2³ =
  // 8, and the inverted second entry contributes 1/3³, so the product is 8/27.
  chain.Add( MakeSharedAffine( { 1, 0, 0, 0, 0, 10, 2, 2, 2, 0, 0, 0, 0, 0, 0 } ) );
  chain.Add( MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 3, 3, 3, 0, 0, 0, 0, 0, 0 } ), true );
  double jacobian = 0;
  EXPECT_TRUE( chain.GetJacobian( MakePoint( 1, 2, 3 ), jacobian, false ) );
  EXPECT_NEAR( 8.0 / 27.0, jacobian, 1e-12 );
}

TEST( XformList, MakeAllAffineReducesEveryEntryAndResetsAccuracy )
{
  const AffineXform::SmartPtr initial = MakeSharedAffine( { 3, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
  // The warp carries `initial` as its initial affine transformation. MakeAllAffine replaces the
  // warp entry by that transformation.
  const vexa::SplineWarpXform::SmartPtr warp = MakeWarp( initial.GetConstPtr() );

  vexa::PolynomialXform::SmartPtr polynomial( new vexa::PolynomialXform( 1 ) );
  polynomial->SetParameter( 0, 7 ); // constant x offset

  XformList chain;
  chain.Add( warp );
  // The polynomial is added as an inverse entry, and the reduced chain must keep that flag, as
  // checked at affine[1].
  chain.Add( polynomial, true );
  chain.Add( MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 0 } ) );
  // A nonzero accuracy, so the test can see MakeAllAffine reset it to 0 in the chain it returns.
  chain.SetInversionAccuracy( 0.5 );
  EXPECT_FALSE( chain.AllAffine() );

  // MakeAllAffine returns a new chain; `chain` itself is left as built. The new chain keeps the
  // entry count and order.
  const XformList affine = chain.MakeAllAffine();
  ASSERT_EQ( 3u, affine.Size() );
  EXPECT_TRUE( affine.AllAffine() );
  EXPECT_EQ( 0.0, affine.GetInversionAccuracy() );
  EXPECT_TRUE( affine[1].IsInverse() );
  // The pointers are compared, so the reduced first entry must be the warp's own initial affine
  // object.
  EXPECT_EQ( warp->GetInitialAffineXform().GetConstPtr(), affine[0].GetXform().GetConstPtr() );

  // The warp's initial affine transformation moves x by 3, the inverse
  // polynomial by -7, and the last entry doubles.
  Vector3 v = MakePoint( 1, 1, 1 );
  // Worked through for (1, 1, 1): x becomes 1 + 3 = 4, then 4 − 7 = −3, and the doubling gives
  // (−6, 2, 2).
  EXPECT_TRUE( affine.ApplyInPlace( v ) );
  ExpectPointNear( MakePoint( -6, 2, 2 ), v, 1e-12 );
}

TEST( XformList, MakeAllAffineOfDeformationWithoutInitialAffineIsIdentity )
{
  XformList chain;
  chain.Add( MakeWarp( nullptr ) );
  Vector3 v = MakePoint( 20, 30, 40 ); // far outside the deformation's domain
  // Without an initial affine transformation the warp reduces to the identity. The reduced chain
  // then maps unchanged even a point that the warp itself would reject.
  EXPECT_TRUE( chain.MakeAllAffine().ApplyInPlace( v ) );
  EXPECT_EQ( MakePoint( 20, 30, 40 ), v );
}

TEST( XformList, SingularAffineFailsWhenAddedAndWhenReduced )
{
  XformList chain;
  // With every parameter zero the scaling is zero, and Add throws the 4x4 matrix's singular-matrix
  // exception.
  EXPECT_THROW( chain.Add( MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } ) ), SingularMatrix4x4 );
  // The failed Add leaves the chain empty.
  EXPECT_EQ( 0u, chain.Size() );

  // u = v + P(v): an x coefficient of -1 in output x flattens x, so the
  // global affine part is singular.
  vexa::PolynomialXform::SmartPtr flat( new vexa::PolynomialXform( 1 ) );
  flat->SetParameter( 3, -1 );
  // Added forward, the polynomial is accepted. Only MakeAllAffine, which needs its singular affine
  // part, throws ExitException.
  chain.Add( flat );
  EXPECT_THROW( chain.MakeAllAffine(), vexa::ExitException );

  // Applied inversely it has no start point for any point: a defect of the
  // file, reported once, when the chain is built, rather than per point.
  XformList inverse;
  EXPECT_THROW( inverse.Add( flat, true ), vexa::Xform::NoInverse );
  // Add throws NoInverse before the entry is stored, so the chain stays empty.
  EXPECT_EQ( 0u, inverse.Size() );
}

TEST( XformList, ImagePathsFollowInversion )
{
  AffineXform::SmartPtr first = MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
  first->SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed1" );
  first->SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "moving1" );
  AffineXform::SmartPtr last = MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
  last->SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed2" );

  XformList chain;
  chain.Add( first );
  chain.Add( last, true );
  // The chain's fixed path comes from its first entry and its moving path from its last. An
  // inverted entry swaps its own two paths, so the inverted last entry supplies its fixed path,
  // "fixed2".
  EXPECT_EQ( "fixed1", chain.GetFixedImagePath() );
  EXPECT_EQ( "fixed2", chain.GetMovingImagePath() );

  XformList inverted;
  inverted.Add( first, true );
  inverted.Add( last );
  // Inverting the first entry makes its moving path, "moving1", the chain's fixed path. The
  // forward last entry has no moving path set, so the chain's moving path is empty.
  EXPECT_EQ( "moving1", inverted.GetFixedImagePath() );
  EXPECT_EQ( "", inverted.GetMovingImagePath() );
}

TEST( XformList, AppendKeepsOrderDirectionsAndEntries )
{
  // A translation by (1, 0, 0) forward, then one by (0, 2, 0) inversely,
  // then one by (0, 0, 3): (1, 1, 1) ends at (2, -1, 4).
  XformList head;
  head.Add( MakeSharedAffine( { 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ) );
  XformList tail;
  tail.Add( MakeSharedAffine( { 0, 2, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ), true );
  tail.Add( MakeSharedAffine( { 0, 0, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ) );

  // Append adds tail's entries after head's, keeping their order and their directions.
  head.Append( tail );
  ASSERT_EQ( 3u, head.Size() );
  // Equal addresses: head[1] is the very entry object held at tail[0], not a copy, and tail keeps
  // its own two entries.
  EXPECT_EQ( &tail[0], &head[1] );
  EXPECT_TRUE( head[1].IsInverse() );
  Vector3 v = MakePoint( 1, 1, 1 );
  ASSERT_TRUE( head.ApplyInPlace( v ) );
  // Step by step: (1,1,1) + (1,0,0) = (2,1,1); the inverse of +(0,2,0) gives (2,−1,1); adding
  // (0,0,3) gives (2,−1,4).
  ExpectPointNear( MakePoint( 2, -1, 4 ), v, 1e-12 );
  EXPECT_EQ( 2u, tail.Size() );
}

TEST( XformList, InverseDeformationEntryIsPreparedAndInvertsInPlace )
{
  // The entry prepares the deformation for the fast start; points whose
  // preimage lies outside the domain fail from every start, in place.
  const AffineXform::SmartPtr initial = MakeSharedAffine( { 2, 0, 0, 0, 0, 10, 1.1, 1.1, 1.1, 0, 0, 0, 0, 0, 0 } );
  const vexa::SplineWarpXform::SmartPtr warp = MakeWarp( initial.GetConstPtr() );
  // The round trips below rely on this bound staying below 1. If the warp's perturbation grew past
  // it, the test fails here rather than inside the inversion.
  ASSERT_LT( warp->GetDisplacementGradientBound(), 1 );

  XformList chain;
  chain.Add( warp, true );
  chain.SetInversionAccuracy( 1e-6 );
  // Round trips: map u forward through the warp, and the inverse entry must bring the result back
  // to u within 1e-5.
  for ( const Vector3& u : { MakePoint( 4, 5, 6 ), MakePoint( 0.5, 9, 2 ), MakePoint( 10, 10, 0 ) } )
  {
    Vector3 v = warp->Apply( u );
    EXPECT_TRUE( chain.ApplyInPlace( v ) );
    ExpectPointNear( u, v, 1e-5 );
  }
  // Targets far outside what the warp can reach. The entry returns false and throws nothing.
  for ( const Vector3& target : { MakePoint( 500, 5, 5 ), MakePoint( 5, -30, 5 ) } )
  {
    Vector3 v = target;
    EXPECT_FALSE( chain.ApplyInPlace( v ) );
  }
}

TEST( XformList, ResultsThatAreNotFiniteFailThePoint )
{
  // A degree-2 polynomial with a quadratic term: finite input, overflowing output.
  vexa::PolynomialXform::SmartPtr polynomial( new vexa::PolynomialXform( 2 ) );
  // With these two coefficients set, x = 1e3 maps to a finite point, but squaring x = 1e308
  // overflows to infinity.
  polynomial->SetParameter( 3, 1 );
  polynomial->SetParameter( 3 * 4, 1 );

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case adds at most one entry. A null xform stands for the empty chain, which still rejects
  // NaN and infinite coordinates.
  const struct
  {
    const char* what;
    Xform::SmartConstPtr xform;
    bool inverse;
    Vector3 point;
    bool mapped;
  } cases[] = {
    { "empty chain, finite point", Xform::SmartConstPtr(), false, MakePoint( 1, 2, 3 ), true },
    { "empty chain, NaN coordinate", Xform::SmartConstPtr(), false, MakePoint( nan, 2, 3 ), false },
    { "empty chain, infinite coordinate", Xform::SmartConstPtr(), false, MakePoint( 1, -inf, 3 ), false },
    { "polynomial at 1e308", polynomial, false, MakePoint( 1e308, 0, 0 ), false },
    { "polynomial at 1e3", polynomial, false, MakePoint( 1e3, 0, 0 ), true },
    { "affine scale 2 at 1e308", MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 0 } ), false,
      MakePoint( 1e308, 0, 0 ), false },
    { "inverse affine scale 0.5 at 1e308", MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0 } ), true,
      MakePoint( 0, 1e308, 0 ), false },
    { "affine scale 2 at 1e300", MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 0 } ), false,
      MakePoint( 1e300, 0, 0 ), true },
  };
  // Overflow worked through: a scaling by 2 turns 1e308 into 2e308, which is past the largest
  // double (about 1.8e308), so the point fails. 1e300 gives 2e300, which passes. The inverse of a
  // 0.5 scaling also doubles the point, so it overflows too.
  for ( const auto& c : cases )
  {
    XformList chain;
    if ( c.xform )
      chain.Add( c.xform, c.inverse, 1.0 );
    Vector3 v = c.point;
    EXPECT_EQ( c.mapped, chain.ApplyInPlace( v ) ) << c.what;
  }
}

namespace
{

// Central differences of the whole chain, in the J[input][output] arrangement.
vexa::Matrix3x3<double>
NumericChainJacobian( const XformList& chain, const Vector3& v, const double h )
{
  // Row a holds the derivatives of the three outputs with respect to input a. Each is (f(v +
  // h·e_a) − f(v − h·e_a)) / 2h, with an error on the order of h².
  vexa::Matrix3x3<double> jacobian;
  for ( int a = 0; a < 3; ++a )
  {
    Vector3 lo( v ), hi( v );
    lo[a] -= h;
    hi[a] += h;
    // If a probe point fails to map, the failure is recorded, but the quotient is still formed
    // from whatever the point holds.
    EXPECT_TRUE( chain.ApplyInPlace( lo ) );
    EXPECT_TRUE( chain.ApplyInPlace( hi ) );
    for ( int c = 0; c < 3; ++c )
      jacobian[a][c] = ( hi[c] - lo[c] ) / ( 2 * h );
  }
  return jacobian;
}

} // namespace

TEST( XformList, ApplyWithJacobianFollowsTheChainRuleThroughForwardAndInverseEntries )
{
  const AffineXform::SmartPtr affine = MakeSharedAffine( { 1, -2, 0.5, 10, -5, 20, 1.1, 0.9, 1.2, 0.05, 0, 0.1, 5, 5, 5 } );
  const Xform::SmartConstPtr warp( MakeWarp( nullptr ) );
  const Xform::SmartConstPtr quartic( new vexa::PolynomialXform( vexa::test::MakeQuartic( MakePoint( 5, 5, 5 ), 10 ) ) );
  struct Entry
  {
    Xform::SmartConstPtr xform;
    bool inverse;
  };
  // Single entries in each direction, then mixed chains. These include the warp followed by its
  // own inverse, and the affine applied inversely and then forward.
  const std::vector<std::vector<Entry>> chains = {
    { { affine, false } },
    { { affine, true } },
    { { warp, false } },
    { { warp, true } },
    { { quartic, true } },
    { { affine, true }, { warp, false }, { quartic, false } },
    { { warp, false }, { warp, true }, { affine, false } },
    { { quartic, false }, { warp, true }, { affine, true }, { affine, false } },
  };
  const Vector3 points[] = { MakePoint( 4, 5, 6 ), MakePoint( 3.3, 6.1, 4.2 ), MakePoint( 6.5, 3.5, 5.5 ) };
  for ( size_t c = 0; c < chains.size(); ++c )
  {
    XformList chain;
    // The tiny accuracy makes numeric inverses exact enough for a 1e-12 point comparison and a
    // 1e-6 derivative comparison.
    chain.SetInversionAccuracy( 1e-12 );
    for ( const Entry& entry : chains[c] )
      chain.Add( entry.xform, entry.inverse );
    for ( const Vector3& p : points )
    {
      SCOPED_TRACE( "chain " + std::to_string( c ) );
      Vector3 mapped = p, expectedMapped = p;
      vexa::Matrix3x3<double> jacobian;
      // The fused call must give the same point as ApplyInPlace, and a Jacobian laid out as
      // J[input][output] that matches central differences.
      ASSERT_TRUE( chain.ApplyWithJacobian( mapped, jacobian ) );
      ASSERT_TRUE( chain.ApplyInPlace( expectedMapped ) );
      ExpectPointNear( expectedMapped, mapped, 1e-12 );
      // With h = 1e-4 the truncation error is about h² = 1e-8, well under the 1e-6 tolerance.
      const vexa::Matrix3x3<double> numeric = NumericChainJacobian( chain, p, 1e-4 );
      for ( int r = 0; r < 3; ++r )
        for ( int k = 0; k < 3; ++k )
          EXPECT_NEAR( numeric[r][k], jacobian[r][k], 1e-6 ) << r << ", " << k;
    }
  }
}

TEST( XformList, ApplyWithJacobianFailsWhereTheChainCannotMapAndInvertsForwardDerivatives )
{
  const Xform::SmartConstPtr warp( MakeWarp( nullptr ) );
  XformList chain;
  chain.Add( warp );
  vexa::Matrix3x3<double> jacobian;
  Vector3 outside = MakePoint( 20, 5, 5 );
  // The fused call fails outside the domain and for a NaN coordinate, just as ApplyInPlace does.
  EXPECT_FALSE( chain.ApplyWithJacobian( outside, jacobian ) );
  Vector3 nan = MakePoint( std::nan( "" ), 5, 5 );
  EXPECT_FALSE( chain.ApplyWithJacobian( nan, jacobian ) );

  // A chain whose result or whose product of Jacobians overflows maps no
  // point, though each entry maps it: the point's value, the matrix's (26
  // scalings by 1e12 make 1e312).
  const AffineXform::SmartPtr scale = MakeSharedAffine( { 0, 0, 0, 0, 0, 0, 1e12, 1e12, 1e12, 0, 0, 0, 0, 0, 0 } );
  XformList once, many;
  once.Add( scale );
  for ( int i = 0; i < 26; ++i )
    many.Add( scale );
  // Worked through: once maps 1e290 to 1e302, which is finite, but 1e300 to 1e312, which
  // overflows. In many, the point 0 stays finite, yet the product of 26 Jacobians, (1e12)^26,
  // overflows.
  const struct
  {
    const XformList* chain;
    Vector3 point;
    bool mapped;
  } overflows[] = { { &once, MakePoint( 1e290, 0, 0 ), true },
                    { &once, MakePoint( 1e300, 0, 0 ), false },
                    { &many, MakePoint( 0, 0, 0 ), false },
                    { &many, MakePoint( 0, 0, 1e-300 ), false } };
  for ( size_t i = 0; i < sizeof( overflows ) / sizeof( overflows[0] ); ++i )
  {
    Vector3 point = overflows[i].point;
    EXPECT_EQ( overflows[i].mapped, overflows[i].chain->ApplyWithJacobian( point, jacobian ) ) << "case " << i;
  }

  // An inverse entry contributes the inverse of its forward derivative where
  // the point lands.
  vexa::PolynomialXform squash( 2 );
  // x' = x + x²/2: dx'/dx = 1 + x vanishes at x = -1.
  squash.SetParameter( 3 * 4, 0.5 );
  XformList inverse;
  inverse.SetInversionAccuracy( 1e-9 );
  // squash lives on the stack, so the chain receives a clone of it.
  inverse.Add( squash.Clone(), true );
  // (1,0,0) maps to x' = 1 + 1/2 = 1.5. The inverse entry returns to x = 1, where dx'/dx = 2, so
  // its Jacobian entry is 1/2.
  Vector3 regular = squash.Apply( MakePoint( 1, 0, 0 ) );
  EXPECT_TRUE( inverse.ApplyWithJacobian( regular, jacobian ) );
  EXPECT_NEAR( 0.5, jacobian[0][0], 1e-9 );
}
