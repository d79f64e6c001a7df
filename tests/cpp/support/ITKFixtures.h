// The ITK transform fixtures of the R tests (tests/testthat/fixtures/itk,
// written by tools/make-itk-fixtures; fixtures/itk-hdf5, written by
// tools/make-itk-hdf5-fixtures) and the images ITK itself gives their test
// points (expected.csv of each directory).

#pragma once

#include "base/XformList.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vexa
{
namespace test
{

inline std::string
ITKFixturePath( const std::string& name, const std::string& directory = "itk" )
{
  return std::string( VEXA_TEST_DATA_DIR ) + "/../../testthat/fixtures/" + directory + "/" + name;
}

struct ITKExpectedPoint
{
  std::string file;
  Point3 point;
  Point3 expected; // NaN where ITK's B-spline support does not cover the point
  bool isFloat;
};

inline std::vector<ITKExpectedPoint>
ReadITKExpected( const std::string& directory = "itk" )
{
  std::vector<ITKExpectedPoint> rows;
  std::ifstream stream( ITKFixturePath( "expected.csv", directory ) );
  std::string line;
  std::getline( stream, line ); // column names
  while ( std::getline( stream, line ) )
  {
    std::istringstream fields( line );
    std::string field;
    ITKExpectedPoint row;
    std::getline( fields, row.file, ',' );
    for ( int i = 0; i < 6; ++i )
    {
      std::getline( fields, field, ',' );
      const double value = ( field == "NA" ) ? std::numeric_limits<double>::quiet_NaN() : std::stod( field );
      ( i < 3 ? row.point : row.expected )[i % 3] = value;
    }
    std::getline( fields, field );
    row.isFloat = ( field == "float" );
    rows.push_back( row );
  }
  return rows;
}

// Maps every test point of the fixtures of `directory` whose names end in
// `suffix` through the chain that makeChain builds from a fixture path, and
// compares with
// ITK's images: within 1e-9 mm for double files and 1e-5 mm for float files;
// where ITK's B-spline does not cover a point, the chain must not map it.
// Returns the number of points compared.
template<class TMakeChain>
size_t
ExpectITKFixturesMapped( const std::string& suffix, TMakeChain&& makeChain, const std::string& directory = "itk" )
{
  size_t compared = 0;
  for ( const ITKExpectedPoint& row : ReadITKExpected( directory ) )
  {
    if ( ( row.file.size() < suffix.size() ) || row.file.compare( row.file.size() - suffix.size(), suffix.size(), suffix ) )
      continue;
    SCOPED_TRACE( row.file );
    const XformList chain = makeChain( ITKFixturePath( row.file, directory ) );
    Point3 v = row.point;
    const bool mapped = chain.ApplyInPlace( v );
    if ( std::isnan( row.expected[0] ) )
    {
      EXPECT_FALSE( mapped );
    }
    else
    {
      EXPECT_TRUE( mapped );
      ExpectPointNear( row.expected, v, row.isFloat ? 1e-5 : 1e-9 );
    }
    ++compared;
  }
  return compared;
}

} // namespace test
} // namespace vexa
