/*
 * Tests reading ITK transforms stored as MATLAB level-4 matrix files. Each test builds such a file
 * byte by byte with MatrixBytes, and may change its declared shape with Reshaped. The fixture
 * writes the bytes into a scratch directory and reads them through ITKMatlabTransformIO::Read,
 * turning a thrown ReadError into its reason string so that whole messages can be compared. One
 * test checks the shared fixtures against ITK's own mappings through ChainOf. Another checks that
 * matrix order, float storage and an older type name give the same map, and a third checks that
 * each malformed or unsupported file is refused with a message naming the matrix at fault.
 */
#include "io/ITKMatlabTransformIO.h"

#include "base/XformList.h"
#include "io/files/ReadError.h"

#include "support/ITKFixtures.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;

// One MATLAB level-4 matrix (a column of numbers), little-endian as written
// on the machines that make these files.
std::string
MatrixBytes( const std::string& name, const std::vector<double>& values, const int32_t type = 0, const int32_t imaginary = 0 )
{
  // Five 32-bit fields in host byte order: type, rows (one per value), a single column, the
  // imaginary flag, and the name length counting its terminating zero. The header is therefore 20
  // bytes, which the byte offsets in the refusal cases rely on.
  const int32_t header[5] = { type, static_cast<int32_t>( values.size() ), 1, imaginary,
                              static_cast<int32_t>( name.size() + 1 ) };
  std::string bytes( reinterpret_cast<const char*>( header ), sizeof( header ) );
  bytes += name;
  bytes += '\0';
  for ( const double value : values )
  {
    // Type 10 stores each value as a 4-byte float. Any other type, including the refused types 2
    // and 20 used below, writes 8-byte doubles whatever the header claims.
    if ( type == 10 )
    {
      const float single = static_cast<float>( value );
      bytes.append( reinterpret_cast<const char*>( &single ), 4 );
    }
    else
    {
      bytes.append( reinterpret_cast<const char*>( &value ), 8 );
    }
  }
  return bytes;
}

// The bytes of a little-endian matrix with its rows and columns replaced.
std::string
Reshaped( std::string bytes, const int32_t rows, const int32_t columns )
{
  // Rows sit at bytes 4 to 7 and columns at bytes 8 to 11 of the header. The value bytes are left
  // alone, so the declared shape can disagree with what follows.
  std::memcpy( &bytes[4], &rows, 4 );
  std::memcpy( &bytes[8], &columns, 4 );
  return bytes;
}

// Twelve affine parameters: the diagonal matrix 2, 3, 4, then the translation 1, 2, 3. With a zero
// centre, (1, 1, 1) maps to (2+1, 3+2, 4+3) = (3, 5, 7), the point the reading tests expect.
const std::vector<double> Scaling = { 2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3 };

class ITKMatlabTransformIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // Returns a null pointer when Read throws ReadError, leaving the reason in errors, after
  // checking that the error names the written file. Exceptions of other types pass through and
  // fail the test.
  Xform::SmartConstPtr Read( const std::string& bytes, std::string& errors ) const
  {
    const std::string path = this->WritePlain( "file.mat", bytes );
    errors.clear();
    try
    {
      return ITKMatlabTransformIO::Read( path );
    }
    catch ( const ReadError& ex )
    {
      EXPECT_EQ( path, ex.Path() );
      errors = ex.Reason();
    }
    return Xform::SmartConstPtr();
  }
};

// Wraps the one transform read from a file in an XformList, so the shared fixture checker can
// apply it like the chains of other readers.
XformList
ChainOf( const std::string& path )
{
  XformList chain;
  chain.Add( ITKMatlabTransformIO::Read( path ) );
  return chain;
}

// The checker returns how many points it compared. The expected total is eight per file, times the
// files the comment lists.
TEST_F( ITKMatlabTransformIOTest, EveryKindMapsAsITKMapsIt )
{
  // Nine linear kinds and eleven older ones in double and float, a B-spline,
  // and three big-endian copies.
  EXPECT_EQ( 8u * ( 2 * 9 + 2 * 11 + 1 + 3 ), vexa::test::ExpectITKFixturesMapped( ".mat", ChainOf ) );
}

TEST_F( ITKMatlabTransformIOTest, ReadsEitherMatrixOrderAndPrecision )
{
  const struct
  {
    const char* what;
    std::string bytes;
  } cases[] = {
    { "transform, then centre", MatrixBytes( "AffineTransform_double_3_3", Scaling ) + MatrixBytes( "fixed", { 0, 0, 0 } ) },
    { "centre first", MatrixBytes( "fixed", { 0, 0, 0 } ) + MatrixBytes( "AffineTransform_double_3_3", Scaling ) },
    { "float numbers", MatrixBytes( "AffineTransform_float_3_3", Scaling, 10 ) + MatrixBytes( "fixed", { 0, 0, 0 }, 10 ) },
    { "old name", MatrixBytes( "MatrixOffsetTransformBase_double_3_3", Scaling ) + MatrixBytes( "fixed", { 0, 0, 0 } ) },
  };
  // Every case must map (1, 1, 1) to (3, 5, 7) and carry the LPS space tag, so neither the order
  // of the two matrices, float storage nor the older type name may change the map.
  for ( const auto& c : cases )
  {
    std::string errors;
    const Xform::SmartConstPtr xform = this->Read( c.bytes, errors );
    ASSERT_TRUE( xform ) << c.what << ": " << errors;
    ExpectPointNear( MakePoint( 3, 5, 7 ), xform->Apply( MakePoint( 1, 1, 1 ) ), 1e-12 );
    EXPECT_EQ( "LPS", xform->GetMetaInfo( "SPACE" ) );
  }
}

TEST_F( ITKMatlabTransformIOTest, RefusesWhatItCannotReadNamingTheItem )
{
  const std::string affine = MatrixBytes( "AffineTransform_double_3_3", Scaling );
  std::string unterminated = affine;
  // Offset 46 is the name's terminating zero: 20 header bytes plus the 26 characters of the name.
  // Overwriting it and cutting the file at 47 bytes leaves a name with no terminator.
  unterminated[20 + 26] = 'x';
  // Cut points used below: 12 bytes end inside the first 20-byte header; 19 bytes of a second copy
  // end inside matrix 2's header; dropping the last byte cuts the numbers. The limit 1 << 24 is
  // 16777216, so one more row is refused outright, while exactly that many is accepted and then
  // found cut short.
  const struct
  {
    std::string bytes;
    std::string message;
  } cases[] = {
    { affine.substr( 0, 12 ), "matrix 1: the header is cut short" },
    { affine + affine.substr( 0, 19 ), "matrix 2: the header is cut short" },
    { affine.substr( 0, affine.size() - 1 ), "'AffineTransform_double_3_3': the numbers are cut short" },
    { unterminated.substr( 0, 20 + 27 ), "matrix 1: the name is cut short or not terminated" },
    { MatrixBytes( "AffineTransform_double_3_3", Scaling, 20 ),
      "matrix 1: only full matrices of double or float numbers are read (type 20)" },
    { MatrixBytes( "AffineTransform_double_3_3", Scaling, 2 ),
      "matrix 1: only full matrices of double or float numbers are read (type 2)" },
    { MatrixBytes( "AffineTransform_double_3_3", Scaling, 1000 ), "matrix 1: not a MATLAB level-4 matrix" },
    { MatrixBytes( "AffineTransform_double_3_3", Scaling, 0, 1 ), "matrix 1: complex numbers are not read" },
    { MatrixBytes( "fixed", { 0, 0, 0 } ), "no matrix named after a transform type" },
    { affine + MatrixBytes( "Euler3DTransform_double_3_3", { 0, 0, 0, 0, 0, 0 } ),
      "more than one transform ('AffineTransform_double_3_3' and 'Euler3DTransform_double_3_3')" },
    { affine + MatrixBytes( "fixed", { 0, 0, 0 } ) + MatrixBytes( "fixed", { 0, 0, 0 } ),
      "more than one 'fixed' matrix ('fixed' and 'fixed')" },
    { MatrixBytes( "BSplineTransform_double_3_3", Scaling ) + MatrixBytes( "fixed", { 4, 4, 4 } ),
      "BSplineTransform_double_3_3 needs 18 fixed parameters (grid size, origin, spacing, direction), but has 3" },
    { MatrixBytes( "AffineTransform_double_2_2", { 1, 0, 0, 1, 0, 0 } ),
      "unsupported transform type 'AffineTransform_double_2_2' (only 3D transforms of double or float are read)" },
    // A missing centre (also a file cut just before it) would move every
    // point.
    { affine, "AffineTransform_double_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are "
              "missing or empty" },
    { MatrixBytes( "Euler3DTransform_double_3_3", { 0, 0, 0.2, 0, 0, 0 } ),
      "Euler3DTransform_double_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are missing or "
      "empty" },
    // ITK writes numbers as a column and refuses another shape.
    { Reshaped( affine, 3, 4 ) + MatrixBytes( "fixed", { 0, 0, 0 } ),
      "'AffineTransform_double_3_3': a matrix of 3 x 4 numbers, where a column of numbers belongs" },
    { Reshaped( affine, 1, 12 ) + MatrixBytes( "fixed", { 0, 0, 0 } ),
      "'AffineTransform_double_3_3': a matrix of 1 x 12 numbers, where a column of numbers belongs" },
    // A header that promises more numbers than any transform holds: refused
    // before anything is allocated.
    { Reshaped( affine, ( 1 << 24 ) + 1, 1 ), "'AffineTransform_double_3_3': more than 16777216 numbers" },
    // Promising far more than the file holds allocates only what arrives.
    { Reshaped( affine, 1 << 24, 1 ), "'AffineTransform_double_3_3': the numbers are cut short" },
  };
  // Each case must give a null result, and the reason must be exactly the file's path, a colon and
  // a space, then the message.
  for ( const auto& c : cases )
  {
    std::string errors;
    EXPECT_FALSE( this->Read( c.bytes, errors ) ) << c.message;
    EXPECT_EQ( this->PathOf( "file.mat" ) + ": " + c.message, errors );
  }
}

} // namespace
