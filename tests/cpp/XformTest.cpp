/*
 * Tests the Xform base class through TestXform, a transformation whose value and Jacobian are
 * written in closed form, so every expectation can be worked out by hand. The cases cover the
 * metadata that a new or copied object carries and the parameter vector: allocation, sharing
 * between copies, setting, copying, and reading into a target. They also cover the landmark mean
 * squared distance and the numeric inverse ApplyInverseWithInitial. For that search they check its
 * step direction with non-symmetric Jacobians, its early exit without any Jacobian, its fused
 * evaluations, and the inputs on which it must fail while still returning a point inside the
 * domain.
 */
#include "base/Xform.h"

#include "base/AffineXform.h"
#include "image/LandmarkPairList.h"

#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using vexa::Vector;
using vexa::Xform;
using Point = Xform::SpaceVectorType;
using vexa::test::MakePoint;

namespace
{

// u = x·L + q·(x0², x1², x2²) + t, optionally restricted to x0 <= xMax; the reported Jacobian can
// be scaled away from the true one.
class TestXform : public Xform
{
public:
  // Stores the nine linear coefficients as a 3x3 matrix. The quadratic factor and the translation
  // default to zero, which makes the map linear.
  explicit TestXform( const double linear[9], const double quadratic = 0, const Point& translation = MakePoint( 0, 0, 0 ) )
    : m_Linear( linear ),
      m_Quadratic( quadratic ),
      m_Translation( translation )
  {
  }

  using Xform::AllocateParameterVector;
  using Xform::m_Parameters;

  // Component c is the input row times column c of m_Linear, so the matrix is read as
  // J[input][output]. The terms q·x_c² and the translation are then added.
  Point Apply( const Point& x ) const override
  {
    Point u;
    for ( int c = 0; c < 3; ++c )
      u[c] = x[0] * m_Linear[0][c] + x[1] * m_Linear[1][c] + x[2] * m_Linear[2][c] + m_Quadratic * x[c] * x[c] + m_Translation[c];
    return u;
  }

  // No closed-form inverse: the base class search starts at v itself.
  bool ApplyInverse( const Point& v, Point& u, const double accuracy ) const override
  {
    return this->ApplyInverseWithInitial( v, u, v, accuracy );
  }

  // Counts every call, so tests can tell whether the search computed a Jacobian.
  vexa::Matrix3x3<double> GetJacobian( const Point& x ) const override
  {
    ++m_JacobianCalls;
    vexa::Matrix3x3<double> j( m_Linear );
    for ( int r = 0; r < 3; ++r )
    {
      // The derivative of q·x_r² is 2q·x_r, on the diagonal. m_JacobianScale then scales the whole
      // matrix, which lets a test report a Jacobian that disagrees with Apply.
      j[r][r] += 2 * m_Quadratic * x[r];
      for ( int c = 0; c < 3; ++c )
        j[r][c] *= m_JacobianScale;
    }
    return j;
  }

  double GetJacobianDeterminant( const Point& x ) const override { return this->GetJacobian( x ).Determinant(); }

  // Clamps only x0, to m_MaxX. With the default infinity, no point is moved.
  void ProjectToDomain( Point& x ) const override { x[0] = std::min( x[0], m_MaxX ); }

  Xform* CloneVirtual() const override { return new TestXform( *this ); }

  vexa::Matrix3x3<double> m_Linear;
  double m_Quadratic;
  Point m_Translation;
  double m_JacobianScale = 1;
  double m_MaxX = std::numeric_limits<double>::infinity();
  // Mutable, so the const GetJacobian can count its calls.
  mutable int m_JacobianCalls = 0;
};

// The identity in the J[input][output] layout.
const double Identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };

// Linear part (J[input][output]) far from symmetric: a rotation by 120 degrees about z, then an
// anisotropic scaling and a shear.
const double Skewed[9] = { -0.5, 0.866, 0.3, -1.732, -1.0, 0.0, 0.0, 0.0, 1.5 };

} // namespace

TEST( Xform, NewAndCopiedTransformationsAreInRasSpace )
{
  TestXform xform( Identity );
  // A new object starts in RAS space with no image paths.
  EXPECT_EQ( "RAS", xform.GetMetaInfo( "SPACE", "" ) );
  EXPECT_EQ( "", xform.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "" ) );

  xform.SetMetaInfo( "SPACE", "LPS" );
  xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
  // Copying resets SPACE to RAS but keeps the other keys, such as the fixed image path.
  const TestXform copy( xform );
  EXPECT_EQ( "RAS", copy.GetMetaInfo( "SPACE", "" ) );
  EXPECT_EQ( "fixed.nii", copy.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "" ) );
}

TEST( Xform, AllocateParameterVector )
{
  TestXform xform( Identity );
  // A length of zero allocates nothing: the call returns null and m_Parameters stays null.
  EXPECT_EQ( nullptr, xform.AllocateParameterVector( 0 ) );
  EXPECT_EQ( 0u, xform.ParamVectorDim() );
  EXPECT_EQ( nullptr, xform.m_Parameters );

  xform.AllocateParameterVector( 6 );
  ASSERT_EQ( 6u, xform.ParamVectorDim() );
  // Every allocated parameter counts as variable.
  EXPECT_EQ( 6u, xform.VariableParamVectorDim() );
  for ( size_t i = 0; i < 6; ++i )
    EXPECT_EQ( 0.0, xform.GetParameter( i ) );
}

TEST( Xform, CopySharesTheParameterVector )
{
  TestXform xform( Identity );
  xform.AllocateParameterVector( 3 );
  TestXform copy( xform );
  // The copy shares the vector, so a change made to the original after copying shows in the copy.
  xform.SetParameter( 1, 4.5 );
  EXPECT_EQ( 4.5, copy.GetParameter( 1 ) );
  EXPECT_EQ( 3u, copy.ParamVectorDim() );
}

TEST( Xform, SetAndCopyParamVector )
{
  Vector<double> values( 3 );
  values[0] = 1;
  values[1] = 2;
  values[2] = 3;

  TestXform withoutVector( Identity );
  withoutVector.SetParamVector( values ); // creates a vector of its own
  // The xform copied the values, so this later change does not reach it.
  values[0] = 10;
  EXPECT_EQ( 1.0, withoutVector.GetParameter( 0 ) );
  EXPECT_EQ( 3.0, withoutVector.GetParameter( 2 ) );

  TestXform shorter( Identity );
  shorter.AllocateParameterVector( 1 );
  const Vector<double>& constValues = values;
  shorter.SetParamVector( constValues ); // storage of the new length
  // The one-element vector is replaced by three elements, which hold the values after values[0]
  // became 10.
  EXPECT_EQ( 10.0, shorter.GetParameter( 0 ) );
  EXPECT_EQ( 3.0, shorter.GetParameter( 2 ) );

  TestXform target( Identity );
  target.AllocateParameterVector( 3 );
  // Takes the values from the other transformation, overwriting the three zeros.
  target.CopyParamVector( &withoutVector );
  EXPECT_EQ( 1.0, target.GetParameter( 0 ) );
  EXPECT_EQ( 2.0, target.GetParameter( 1 ) );
}

TEST( Xform, GetParamVectorGrowsOrKeepsTheTarget )
{
  TestXform xform( Identity );
  xform.AllocateParameterVector( 15 );
  for ( size_t i = 0; i < 15; ++i )
    xform.SetParameter( i, i + 1.0 );

  Vector<double> empty;
  // Offset 2: the target grows to 2 + 15 = 17 elements. Those before the offset are zero, and
  // parameters 1 to 15 land at indexes 2 to 16.
  xform.GetParamVector( empty, 2 );
  ASSERT_EQ( 17u, empty.Dim );
  EXPECT_EQ( 0.0, empty[0] );
  EXPECT_EQ( 0.0, empty[1] );
  EXPECT_EQ( 1.0, empty[2] );
  EXPECT_EQ( 15.0, empty[16] );

  Vector<double> longer( 40 );
  for ( size_t i = 0; i < 40; ++i )
    longer[i] = -1;
  // A target that is long enough keeps its length. Only its first 15 elements are overwritten; the
  // rest keep their −1.
  xform.GetParamVector( longer );
  ASSERT_EQ( 40u, longer.Dim );
  EXPECT_EQ( 1.0, longer[0] );
  EXPECT_EQ( 15.0, longer[14] );
  for ( size_t i = 15; i < 40; ++i )
    EXPECT_EQ( -1.0, longer[i] );
}

TEST( Xform, LandmarksMeanSquaredDistance )
{
  const TestXform shift( Identity, 0, MakePoint( 1, 0, 0 ) );
  vexa::LandmarkPairList pairs;
  // An empty list gives 0.
  EXPECT_EQ( 0.0, shift.GetLandmarksMSD( pairs ) );

  // Mapped sources at distances 1 and 3 from their targets.
  pairs.push_back( vexa::LandmarkPair( "a", MakePoint( 0, 0, 0 ), MakePoint( 1, 1, 0 ) ) );
  pairs.push_back( vexa::LandmarkPair( "b", MakePoint( 1, 2, 3 ), MakePoint( 2, 2, 6 ) ) );
  // The sources map to (1,0,0) and (2,2,3), which lie 1 and 3 from their targets, so the mean is
  // (1² + 3²)/2 = 5.
  EXPECT_DOUBLE_EQ( 5.0, shift.GetLandmarksMSD( pairs ) );
}

// The search steps by d·J⁻¹ for the J[input][output] Jacobian. For these non-symmetric
// Jacobians the step by J⁻¹·d points away from the solution, and the search would end with its
// step halved below the minimum.
TEST( Xform, InverseSearchFollowsTheNewtonDirectionForNonSymmetricJacobians )
{
  const TestXform skewed( Skewed, 0, MakePoint( 5, -3, 2 ) );
  const TestXform curved( Skewed, 0.02, MakePoint( 1, 2, 3 ) );

  double rotation[16] = { 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1 }; // 90 degrees about z
  vexa::AffineXform affine( ( vexa::AffineXform::MatrixType( rotation ) ) );
  affine.SetParameter( 7, 1.5 );

  struct Case
  {
    const Xform* xform;
    const char* name;
  };
  for ( const Case c : { Case{ &skewed, "skewed" }, Case{ &curved, "curved" }, Case{ &affine, "affine" } } )
    for ( const Point& x : { MakePoint( 0, 0, 0 ), MakePoint( 3, -4, 5 ), MakePoint( -7, 2, 1 ) } )
    {
      const Point target = c.xform->Apply( x );
      Point u;
      // Each search starts at the target itself. It must reach the target within 1e-9 in value and
      // recover x within 1e-6.
      EXPECT_TRUE( c.xform->ApplyInverseWithInitial( target, u, target, 1e-9 ) ) << c.name;
      EXPECT_LE( ( c.xform->Apply( u ) - target ).RootSumOfSquares(), 1e-9 ) << c.name;
      EXPECT_NEAR( 0.0, ( u - x ).RootSumOfSquares(), 1e-6 ) << c.name;
    }
}

TEST( Xform, InverseSearchStartingWithinAccuracyComputesNoJacobian )
{
  TestXform xform( Skewed );
  xform.m_MaxX = 1;
  const Point start = MakePoint( 2, 0, 0 ); // projected to (1, 0, 0)
  Point u;
  // The start is projected into the domain first, and it already maps within 1e-12 of the target.
  // The search therefore returns (1,0,0) at once, without calling GetJacobian.
  EXPECT_TRUE( xform.ApplyInverseWithInitial( xform.Apply( MakePoint( 1, 0, 0 ) ), u, start, 1e-12 ) );
  EXPECT_EQ( MakePoint( 1, 0, 0 ), u );
  EXPECT_EQ( 0, xform.m_JacobianCalls );
}

TEST( Xform, InverseSearchTakesOnlyTheValueOfItsLastPoint )
{
  // A kind that gives value and Jacobian from one evaluation, counting its evaluations.
  class FusedXform : public TestXform
  {
  public:
    using TestXform::TestXform;

    Point Apply( const Point& x ) const override
    {
      ++m_ValueCalls;
      return this->TestXform::Apply( x );
    }

    bool ApplyWithJacobian( const Point& x, Point& value, vexa::Matrix3x3<double>& jacobian ) const override
    {
      ++m_FusedCalls;
      value = this->TestXform::Apply( x );
      jacobian = this->GetJacobian( x );
      return true;
    }

    mutable int m_ValueCalls = 0;
    mutable int m_FusedCalls = 0;
  };

  // Newton's residuals shrink quadratically: once they foretell a last point within the accuracy,
  // that point is evaluated without its Jacobian, and no Jacobian is computed apart.
  const FusedXform curved( Skewed, 0.02, MakePoint( 1, 2, 3 ) );
  const Point x = MakePoint( 3, -4, 5 );
  const Point target = curved.Apply( x );
  // Resets the count, so only the search's own Apply calls are counted.
  curved.m_ValueCalls = 0;
  Point u;
  EXPECT_TRUE( curved.ApplyInverseWithInitial( target, u, target, 1e-9 ) );
  EXPECT_LE( ( curved.TestXform::Apply( u ) - target ).RootSumOfSquares(), 1e-9 );
  // Only the final point is evaluated by Apply alone. Every Jacobian came from a fused call, and
  // there were at least three of them.
  EXPECT_EQ( 1, curved.m_ValueCalls );
  EXPECT_EQ( curved.m_FusedCalls, curved.m_JacobianCalls );
  EXPECT_LE( 3, curved.m_FusedCalls );
}

TEST( Xform, InverseSearchFailures )
{
  TestXform outside( Identity );
  outside.m_MaxX = 0; // the preimage x = 2 lies outside

  TestXform singular( Identity );
  const double flat[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 0 };
  // The input x2 has no effect on any output, so the Jacobian is singular everywhere.
  singular.m_Linear = vexa::Matrix3x3<double>( flat );

  // A Jacobian far too steep makes every step a tiny but accepted improvement: without a cap on
  // the iterations this search would run for about 10^13 of them.
  TestXform creeping( Identity );
  creeping.m_JacobianScale = 1e12;

  const TestXform identity( Identity );
  const TestXform curved( Skewed, 0.02 );

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const TestXform* xform;
    Point target;
    double accuracy;
    const char* name;
    Point start;
  };
  const Point origin = MakePoint( 0, 0, 0 );
  for ( const Case c : { Case{ &outside, MakePoint( 2, 1, 1 ), 1e-6, "outside", origin },
                         Case{ &singular, MakePoint( 1, 1, 1 ), 1e-6, "singular", origin },
                         Case{ &creeping, MakePoint( 1, 0, 0 ), 1e-6, "creeping", origin },
                         Case{ &identity, MakePoint( nan, 0, 0 ), 1e-6, "NaN target", origin },
                         Case{ &identity, MakePoint( 1, 0, 0 ), nan, "NaN accuracy", origin },
                         Case{ &curved, MakePoint( 0.1, 0.2, 0.3 ), 0.0, "zero accuracy", MakePoint( 1, 2, 3 ) } } )
  {
    Point u = MakePoint( -1, -1, -1 );
    EXPECT_FALSE( c.xform->ApplyInverseWithInitial( c.target, u, c.start, c.accuracy ) ) << c.name;
    // Even when the search fails, u is left inside the domain.
    EXPECT_LE( u[0], c.xform->m_MaxX ) << c.name;
  }

  Point u;
  // From (−5,0,0) the search fails, but it leaves the point that is closest within the domain,
  // with x clamped at m_MaxX = 0.
  outside.ApplyInverseWithInitial( MakePoint( 2, 1, 1 ), u, MakePoint( -5, 0, 0 ), 1e-6 );
  EXPECT_NEAR( 0.0, u[0], 1e-9 ); // the best point inside the domain
  EXPECT_NEAR( 1.0, u[1], 1e-9 );
}
