/*
 * Tests ClassStreamOutput. Transformations are written to the scratch directory, then either the
 * text is compared with an exact layout or the file is read back with ClassStreamInput. Round
 * trips compare parameters and, through ExpectSameMapping, the images of sample points. The cases
 * are affines with and without log scales, spline warps in plain and gzip mode with an initial
 * affine and active flags, and polynomials of several degrees.
 */
#include "io/ClassStreamOutput.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "image/BitVector.h"
#include "io/ClassStreamInput.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakeAffine;
using vexa::test::MakePoint;
using vexa::test::Point3;

namespace
{

class ClassStreamOutputTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // Points spread over a 100 mm box, including its corners.
  static std::vector<Point3> SamplePoints()
  {
    // 5 * 3 * 3 = 45 points, including all eight corners at 0 and 100.
    std::vector<Point3> points;
    for ( double x : { 0.0, 12.5, 50.0, 99.0, 100.0 } )
      for ( double y : { 0.0, 33.3, 100.0 } )
        for ( double z : { 0.0, 71.1, 100.0 } )
          points.push_back( MakePoint( x, y, z ) );
    return points;
  }

  // Compares images of the sample points rather than parameters, so a transformation stored
  // differently but mapping the same way passes.
  static void ExpectSameMapping( const Xform& expected, const Xform& actual, const double tolerance )
  {
    for ( const Point3& point : SamplePoints() )
      ExpectPointNear( expected.Apply( point ), actual.Apply( point ), tolerance );
  }
};

const std::vector<double> AffineParameters = { 1.5, -2.25, 3, 10, -20, 30, 1.1, 0.9, 1.25, 0.1, -0.05, 0.2, 50, 40, 30 };

} // namespace

TEST_F( ClassStreamOutputTest, AffineArchiveLayout )
{
  AffineXform xform;
  xform.SetParameter( 0, 1 );
  xform.SetParameter( 14, 0.5 );
  {
    // The stream is destroyed at the end of this block, before the file is read back.
    ClassStreamOutput stream( this->PathOf( "affine" ), ClassStreamOutput::WRITE_PLAIN );
    stream << xform;
  }
  // Every vector line ends in a space before the newline, and values print in their shortest form,
  // such as 1 and 0.5.
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n"
             "affine_xform {\n"
             "\txlate 1 0 0 \n"
             "\trotate 0 0 0 \n"
             "\tscale 1 1 1 \n"
             "\tshear 0 0 0 \n"
             "\tcenter 0 0 0.5 \n"
             "}\n",
             this->Contents( "affine" ) );
}

TEST_F( ClassStreamOutputTest, AffineTransformationsReadBackWithTheirMapping )
{
  for ( const bool logScale : { false, true } )
  {
    AffineXform written = MakeAffine( AffineParameters );
    // The log-scale flag itself must survive the round trip, not only equivalent factors.
    written.SetUseLogScaleFactors( logScale );
    {
      ClassStreamOutput stream( this->PathOf( "affine" ), ClassStreamOutput::WRITE_PLAIN );
      stream << written;
    }
    ClassStreamInput stream( this->PathOf( "affine" ) );
    AffineXform read;
    stream >> read;
    EXPECT_EQ( logScale, read.GetUseLogScaleFactors() );
    for ( int i = 0; i < 15; ++i )
      EXPECT_NEAR( written.GetParameter( i ), read.GetParameter( i ), 1e-9 ) << i;
    ExpectSameMapping( written, read, 1e-7 );
  }

  // Log-scale zeros come back as log-scale zeros.
  AffineXform identity;
  identity.SetUseLogScaleFactors( true );
  {
    ClassStreamOutput stream( this->PathOf( "log" ), ClassStreamOutput::WRITE_PLAIN );
    stream << identity;
  }
  // An identity in log-scale mode writes log_scale with zeros, not scale 1 1 1.
  EXPECT_NE( std::string::npos, this->Contents( "log" ).find( "\tlog_scale 0 0 0 \n" ) );
}

TEST_F( ClassStreamOutputTest, DeformationsReadBackWithTheirMapping )
{
  const AffineXform initial = MakeAffine( AffineParameters );
  const double domainValues[] = { 100, 100, 100 };
  // A 100 mm domain with 20 mm spacing, and the MakeAffine transformation as the initial affine.
  SplineWarpXform written( WarpXform::SpaceVectorType( domainValues ), 20.0, &initial );
  for ( size_t p = 0; p < written.ParamVectorDim(); ++p )
    written.SetParameter( p, written.GetParameter( p ) + 0.37 * ( ( p * 7919 ) % 13 ) - 2.0 );
  // Setting active flags from "xz" makes a flag section get written, which the loop below compares
  // parameter by parameter.
  written.SetParametersActive( "xz" );

  for ( const auto mode : { ClassStreamOutput::WRITE_PLAIN, ClassStreamOutput::WRITE_GZIP } )
  {
    {
      ClassStreamOutput stream( this->PathOf( "warp" ), mode );
      stream << &written;
    }
    ClassStreamInput stream( this->PathOf( "warp" ) );
    SmartPointer<WarpXform> read;
    stream >> read;
    ASSERT_TRUE( read );
    EXPECT_EQ( written.GetDims()[0], read->GetDims()[0] );
    ExpectSameMapping( written, *read, 1e-6 );

    ASSERT_TRUE( read->GetInitialAffineXform() );
    ExpectSameMapping( initial, *read->GetInitialAffineXform(), 1e-6 );
    ASSERT_TRUE( read->GetActiveFlags() );
    for ( size_t p = 0; p < written.ParamVectorDim(); ++p )
      ASSERT_EQ( written.GetParameterActive( p ), read->GetParameterActive( p ) ) << p;
  }

  // Without an initial transformation and flags, neither is written.
  SplineWarpXform plain( WarpXform::SpaceVectorType( domainValues ), 50.0 );
  {
    ClassStreamOutput stream( this->PathOf( "plain" ), ClassStreamOutput::WRITE_PLAIN );
    stream << static_cast<const WarpXform*>( &plain );
    // Writing a null warp pointer must not fail, and it must add no affine_xform or active text.
    stream << static_cast<const WarpXform*>( nullptr );
  }
  const std::string text = this->Contents( "plain" );
  EXPECT_EQ( std::string::npos, text.find( "affine_xform" ) );
  EXPECT_EQ( std::string::npos, text.find( "active" ) );
  // At spacing 50 over 100 mm, five control points per axis run from -50 in steps of 50. The
  // coefficients are written as those absolute positions, x first.
  EXPECT_NE( std::string::npos, text.find( "\tabsolute yes\n\tdims 5 5 5 \n\tdomain 100 100 100 \n"
                                           "\torigin -50 -50 -50 \n\tcoefficients -50 -50 -50 \n\t\t0 -50 -50 \n" ) );
}

TEST_F( ClassStreamOutputTest, PolynomialsReadBackWithTheirMapping )
{
  // Degrees 0, 2 and 4 cover the lowest, a middle and the highest supported degree.
  for ( const unsigned char degree : { 0, 2, 4 } )
  {
    PolynomialXform written( degree );
    const double centerValues[] = { 50, 40, 30 };
    written.SetCenter( PolynomialXform::SpaceVectorType( centerValues ) );
    // p / 9 counts blocks of nine parameters; each block is ten times smaller than the one before,
    // and (p % 5) - 2 gives factors from -2 to 2.
    for ( size_t p = 0; p < written.ParamVectorDim(); ++p )
      written.SetParameter( p, 1e-3 * std::pow( 0.1, static_cast<double>( p / 9 ) ) * ( ( p % 5 ) - 2.0 ) );
    {
      ClassStreamOutput stream( this->PathOf( "polynomial" ), ClassStreamOutput::WRITE_PLAIN );
      stream << written;
    }
    ClassStreamInput stream( this->PathOf( "polynomial" ) );
    PolynomialXform read;
    stream >> read;
    EXPECT_EQ( degree, read.Degree() );
    ExpectSameMapping( written, read, 1e-6 );
  }
}
