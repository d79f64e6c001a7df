/*
 * Tests KernelSplineXform, a transformation built from equal-length flat lists of source and
 * target landmark coordinates, with each of four kernels. It checks exact interpolation at the
 * landmarks, that affine targets give a pure affine part, and an analytic Jacobian against central
 * differences. It also checks inverse accuracy, the exception text for bad landmarks, that mapping
 * allocates nothing, that results are the same serially and on a thread pool, and agreement with
 * fixture files and the points recorded beside them. Sources and Targets give the shared landmark
 * data; SamplePoints gives the shared evaluation points.
 */
#include "base/KernelSplineXform.h"

#include "base/XformList.h"
#include "io/XformIO.h"
#include "system/Exception.h"
#include "system/ThreadPoolThreads.h"

#include "support/AllocationCounter.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using vexa::KernelSplineXform;
using vexa::Matrix3x3;
using vexa::ThreadPoolThreads;
using vexa::XformList;

using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;
using vexa::test::NumericJacobian;

using Point = vexa::test::Point3;

namespace
{

// The kernel is held by reference to the static kernel object; the name labels SCOPED_TRACE
// output.
struct NamedKernel
{
  const char* name;
  const KernelSplineXform::Kernel& kernel;
};

const NamedKernel Kernels[] = { { "thin-plate", KernelSplineXform::ThinPlate },
                                { "volume", KernelSplineXform::Volume },
                                { "elastic body", KernelSplineXform::ElasticBody },
                                { "elastic body reciprocal", KernelSplineXform::ElasticBodyReciprocal } };

// Ten landmarks, not in one plane, over a box of about 60 mm.
std::vector<double>
Sources()
{
  // Thirty values, read as ten consecutive (x, y, z) triples.
  return { -30, -20, -10, 25,  -22, -12, -28, 24, -9, 27,  21, -11, -26, -19, 15,
           29,  -23, 14,  -31, 20,  16,  26,  23, 13, 1.5, -2, 0.5, -8,  9,   -4 };
}

// The sources moved by an affine map and a smooth displacement of a few mm.
std::vector<double>
Targets( const double bend )
{
  // With bend 0 this is a pure affine map: the first source (-30,-20,-10) goes to (2 - 31.5 - 2,
  // -1 + 1.5 - 19 - 0.2, 0.5 - 0.9 - 11) = (-31.5, -18.7, -11.4).
  std::vector<double> t = Sources();
  for ( size_t l = 0; l < t.size(); l += 3 )
  {
    // The three old coordinates are copied first, because all three new ones are computed from
    // them.
    const double x = t[l], y = t[l + 1], z = t[l + 2];
    t[l] = 2.0 + 1.05 * x + 0.1 * y + bend * std::sin( y / 15.0 );
    t[l + 1] = -1.0 - 0.05 * x + 0.95 * y + 0.02 * z + bend * std::cos( x / 20.0 );
    t[l + 2] = 0.5 + 0.03 * x + 1.1 * z + bend * std::sin( ( x + z ) / 25.0 );
  }
  return t;
}

Point
Landmark( const std::vector<double>& coordinates, const size_t l )
{
  // Landmark l occupies indices 3l, 3l+1 and 3l+2 of the flat list.
  return MakePoint( coordinates[3 * l], coordinates[3 * l + 1], coordinates[3 * l + 2] );
}

const std::vector<Point>&
SamplePoints()
{
  // A function-local static is built on the first call only, which matters to the allocation test
  // below.
  static const std::vector<Point> points = { MakePoint( 0, 0, 0 ),    MakePoint( 10.3, -7.1, 4.4 ), MakePoint( -25, 12.5, -8 ),
                                             MakePoint( 35, 30, 20 ), MakePoint( 1.5, -2.2, 0.6 ),  MakePoint( -18, -15, 12 ) };
  return points;
}

} // namespace

TEST( KernelSplineXformTest, MapsEachSourceLandmarkToItsTarget )
{
  const std::vector<double> sources = Sources(), targets = Targets( 3.0 );
  for ( const NamedKernel& k : Kernels )
  {
    SCOPED_TRACE( k.name );
    const KernelSplineXform xform( k.kernel, sources, targets );
    EXPECT_EQ( 10u, xform.NumberOfLandmarks() );
    for ( size_t l = 0; l < 10; ++l )
      ExpectPointNear( Landmark( targets, l ), xform.Apply( Landmark( sources, l ) ), 1e-9 );
  }
}

TEST( KernelSplineXformTest, AffineLandmarksGiveTheAffineMapAsAffinePart )
{
  // Targets that are an affine image of the sources need no kernel weights:
  // every kernel is that affine map everywhere, and it is the affine part,
  // with its matrix laid out for row vectors.
  const std::vector<double> sources = Sources(), targets = Targets( 0.0 );
  // Row r < 3 holds the coefficients of input coordinate r in the three output formulas of Targets
  // (row 0 = x's: 1.05, -0.05, 0.03). Row 3 holds the translation (2, -1, 0.5).
  const double expected[4][3] = { { 1.05, -0.05, 0.03 }, { 0.1, 0.95, 0 }, { 0, 0.02, 1.1 }, { 2, -1, 0.5 } };
  for ( const NamedKernel& k : Kernels )
  {
    SCOPED_TRACE( k.name );
    const KernelSplineXform xform( k.kernel, sources, targets );
    for ( int r = 0; r < 4; ++r )
      for ( int c = 0; c < 3; ++c )
        EXPECT_NEAR( expected[r][c], xform.GetAffineMatrix()[r][c], 1e-9 ) << r << "," << c;
    // Far from every landmark the map is checked against the affine formula directly: (197,
    // -151.7, 105.5).
    const Point far = MakePoint( 200, -150, 90 );
    const Point image =
      MakePoint( 2 + 1.05 * 200 + 0.1 * -150, -1 - 0.05 * 200 + 0.95 * -150 + 0.02 * 90, 0.5 + 0.03 * 200 + 1.1 * 90 );
    ExpectPointNear( image, xform.Apply( far ), 1e-7 );
    // The expected global scaling is the determinant of the linear part, expanded along the first
    // row: 1.05·1.045 + 0.1·0.0556 ≈ 1.1028.
    EXPECT_NEAR( 1.05 * 0.95 * 1.1 - 1.05 * 0.02 * 0 - 0.1 * ( -0.05 * 1.1 - 0.02 * 0.03 ) + 0 * 0, xform.GetGlobalScaling(),
                 1e-9 );

    // The chain reduces the spline to exactly this affine part.
    XformList chain;
    // The chain holds its own heap copy of the spline, so xform's lifetime is not tied to it.
    chain.Add( vexa::Xform::SmartConstPtr( new KernelSplineXform( xform ) ) );
    EXPECT_FALSE( chain.AllAffine() );
    const XformList affine = chain.MakeAllAffine();
    EXPECT_TRUE( affine.AllAffine() );
    Point p = far;
    // ApplyInPlace reports success, and p holds the mapped point only if it returns true.
    ASSERT_TRUE( affine.ApplyInPlace( p ) );
    ExpectPointNear( image, p, 1e-7 );
  }
}

TEST( KernelSplineXformTest, JacobianMatchesCentralDifferences )
{
  const std::vector<double> sources = Sources(), targets = Targets( 3.0 );
  for ( const NamedKernel& k : Kernels )
  {
    SCOPED_TRACE( k.name );
    const KernelSplineXform xform( k.kernel, sources, targets );
    for ( const Point& p : SamplePoints() )
    {
      const Matrix3x3<double> analytic = xform.GetJacobian( p );
      // A step of 1e-4 mm keeps the difference error well below the 1e-6 tolerance for these
      // smooth kernels.
      const Matrix3x3<double> numeric = NumericJacobian( xform, p, 1e-4 );
      for ( int r = 0; r < 3; ++r )
        for ( int c = 0; c < 3; ++c )
          EXPECT_NEAR( numeric[r][c], analytic[r][c], 1e-6 ) << r << "," << c;
      EXPECT_NEAR( analytic.Determinant(), xform.GetJacobianDeterminant( p ), 1e-12 );
    }
  }
}

TEST( KernelSplineXformTest, InverseReturnsToThePointWithinTheAccuracy )
{
  const std::vector<double> sources = Sources(), targets = Targets( 3.0 );
  for ( const NamedKernel& k : Kernels )
  {
    SCOPED_TRACE( k.name );
    const KernelSplineXform xform( k.kernel, sources, targets );
    // The inverse is judged by the forward residual |Apply(u) - v|, not by the distance from u to
    // p.
    for ( const double accuracy : { 1e-3, 1e-8 } )
      for ( const Point& p : SamplePoints() )
      {
        const Point v = xform.Apply( p );
        Point u;
        ASSERT_TRUE( xform.ApplyInverse( v, u, accuracy ) );
        EXPECT_LE( ( xform.Apply( u ) - v ).RootSumOfSquares(), accuracy );
      }
  }
}

TEST( KernelSplineXformTest, RefusesLandmarksThatDoNotMakeASpline )
{
  const std::vector<double> sources = Sources(), targets = Targets( 3.0 );
  std::vector<double> duplicate = sources;
  // Landmark 1 is made equal to landmark 0, so two landmarks coincide.
  duplicate[3] = duplicate[0], duplicate[4] = duplicate[1], duplicate[5] = duplicate[2];
  std::vector<double> flat = sources;
  // Every z (index 3l+2) is set to 4, which puts all landmarks in one plane.
  for ( size_t l = 2; l < flat.size(); l += 3 )
    flat[l] = 4.0;
  std::vector<double> nonFinite = targets;
  // Index 7 is the y coordinate of target landmark 2.
  nonFinite[7] = NAN;
  // All 1001 landmarks coincide, yet the expected message is about their count, so the count limit
  // must be checked before the geometry.
  const std::vector<double> many( 3 * ( KernelSplineXform::MaxLandmarks + 1 ), 1.0 );

  const struct
  {
    std::vector<double> sources, targets;
    std::string message;
  } cases[] = {
    { sources, std::vector<double>( targets.begin(), targets.end() - 3 ),
      "there are 10 source landmarks but 9 target landmarks" },
    { std::vector<double>( sources.begin(), sources.end() - 1 ), targets,
      "landmark coordinates must come in threes (x, y, z), but there are 29 source and 30 target coordinates" },
    { {}, {}, "there are no landmarks" },
    { many, many, "there are 1001 landmarks, more than the 1000 read" },
    { sources, nonFinite, "a landmark coordinate is not a finite number" },
    { duplicate, targets,
      "the landmarks do not determine the spline (two coincide, or all lie in one plane or on one line, or nearly)" },
    { flat, targets,
      "the landmarks do not determine the spline (two coincide, or all lie in one plane or on one line, or nearly)" },
  };
  for ( const auto& c : cases )
    for ( const NamedKernel& k : Kernels )
    {
      SCOPED_TRACE( std::string( k.name ) + ": " + c.message );
      try
      {
        // A temporary is built only to see whether the constructor throws.
        KernelSplineXform( k.kernel, c.sources, c.targets );
        ADD_FAILURE() << "not refused";
      }
      catch ( const vexa::Exception& ex )
      {
        EXPECT_EQ( c.message, ex.what() );
      }
    }
}

TEST( KernelSplineXformTest, MapsPointsWithoutAllocating )
{
  // Built before the count starts, so the allocations made by construction are not counted.
  const KernelSplineXform xform( KernelSplineXform::ElasticBody, Sources(), Targets( 3.0 ) );
  Point u;
  // The sample points are made on first use, which would count here when this
  // test runs alone.
  const std::vector<Point>& points = SamplePoints();
  // Apply, GetJacobian and ApplyInverse together must make no heap allocation across all six
  // points.
  const long before = vexa::test::AllocationCount();
  for ( const Point& p : points )
  {
    xform.Apply( p );
    xform.GetJacobian( p );
    xform.ApplyInverse( p, u, 1e-6 );
  }
  EXPECT_EQ( 0, vexa::test::AllocationCount() - before );
}

namespace
{

// All tasks share the chain and both vectors. The flags are char, not vector<bool>, so each
// element is a separate byte that different threads can write at the same time.
struct MapTask
{
  const XformList* chain;
  std::vector<Point>* points;
  std::vector<char>* mapped;
};

// Strided split: with 8 tasks, task 3 maps points 3, 11, 19, and so on, so no two tasks touch the
// same element. The last two arguments are unused.
void
MapPoints( void* const arg, const size_t task, const size_t tasks, const size_t, const size_t )
{
  const MapTask& t = *static_cast<const MapTask*>( arg );
  for ( size_t i = task; i < t.points->size(); i += tasks )
    ( *t.mapped )[i] = t.chain->ApplyInPlace( ( *t.points )[i] );
}

} // namespace

TEST( KernelSplineXformTest, ChainsMapTheSameOnEveryThread )
{
  // Forward and inverse through one shared transformation, serially and on
  // a pool of four threads: the same points, bit for bit.
  const vexa::Xform::SmartConstPtr xform( new KernelSplineXform( KernelSplineXform::ThinPlate, Sources(), Targets( 3.0 ) ) );
  XformList chain;
  chain.Add( xform );
  chain.Add( xform, true );
  chain.SetInversionAccuracy( 1e-9 );

  std::vector<Point> serial, parallel;
  for ( int i = 0; i < 400; ++i )
    serial.push_back( MakePoint( -40 + 0.2 * i, 30 - 0.15 * i, std::sin( 0.1 * i ) * 20 ) );
  parallel = serial;
  const std::vector<Point> original = serial;
  std::vector<char> mappedSerial( serial.size() ), mappedParallel( serial.size() );

  MapTask one = { &chain, &serial, &mappedSerial };
  // The serial run is the same function called as task 0 of 1.
  MapPoints( &one, 0, 1, 0, 1 );

  ThreadPoolThreads pool( 4 );
  // Eight identical task descriptions on four threads; each task picks its points by its task
  // index.
  std::vector<MapTask> tasks( 8, MapTask{ &chain, &parallel, &mappedParallel } );
  pool.Run( MapPoints, tasks );

  for ( size_t i = 0; i < serial.size(); ++i )
  {
    ASSERT_TRUE( mappedSerial[i] );
    ASSERT_TRUE( mappedParallel[i] );
    for ( int c = 0; c < 3; ++c )
      EXPECT_EQ( serial[i][c], parallel[i][c] );
    ExpectPointNear( original[i], serial[i], 1e-8 );
  }
}

TEST( KernelSplineXformTest, ReadsITKFilesAsITKMapsThem )
{
  // Every fixture that ITK wrote (text and binary, double and float) against
  // the images ITK's TransformPoint gave its test points; float files are
  // read as printed, as ITK's double-precision reader does, and computed in
  // double, so the same tolerance holds for both: 1e-9 mm, except for the
  // volume spline, whose kernel r³ magnifies the rounding in ITK's solution
  // of its system with the distance: 1.2e-7 mm off 210 mm from the
  // landmarks' centre (a solution refined with an extended precision
  // residual agrees with ours to 1e-15 there), so 1e-9 + 2e-14·r³ mm.
  const std::string directory = std::string( VEXA_TEST_DATA_DIR ) + "/../../testthat/fixtures/itk-kernel/";
  // The first line of expected.csv is a header and is skipped. Each further row holds a file name,
  // a point and its image (six numbers).
  std::ifstream table( directory + "expected.csv" );
  std::string line;
  std::getline( table, line );
  size_t compared = 0;
  std::string file;
  vexa::Xform::SmartConstPtr xform;
  while ( std::getline( table, line ) )
  {
    std::istringstream fields( line );
    std::string name, field;
    std::getline( fields, name, ',' );
    double values[6];
    for ( double& value : values )
    {
      std::getline( fields, field, ',' );
      value = std::stod( field );
    }
    SCOPED_TRACE( name );
    // Rows are grouped by file, so a file is read again only when the name changes.
    if ( name != file )
    {
      file = name;
      xform = vexa::XformIO::Read( directory + file );
      ASSERT_TRUE( xform );
      EXPECT_EQ( "LPS", xform->GetMetaInfo( "SPACE", "" ) );
    }
    // The point is built from values[0..2] and its expected image from values[3..5].
    const Point point( values );
    const double r = point.RootSumOfSquares();
    // compare returns 0 when the name starts with volume_, so only volume files get the r³ term.
    // At r = 210 that term adds 2e-14·9261000 ≈ 1.85e-7 mm.
    const double tolerance = 1e-9 + ( file.compare( 0, 7, "volume_" ) ? 0.0 : 2e-14 * r * r * r );
    ExpectPointNear( Point( values + 3 ), xform->Apply( point ), tolerance );
    ++compared;
  }
  // The count guards against a truncated or misread table passing with fewer rows.
  EXPECT_EQ( 160u, compared );
}
