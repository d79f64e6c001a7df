/*
 * Checks the reader and writer of AffineXformITKIO, using files written into a scratch directory
 * and stored fixtures. Reading must accept the layouts the toolkit writes and honour the centre
 * line. For every other shape, header, unreadable number or unreadable path it must return a null
 * pointer. Writing must give the exact line layout and read back to the same 4×4 matrix.
 */
#include "io/AffineXformITKIO.h"

#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakeAffine;
using vexa::test::MakePoint;
using Point = vexa::test::Point3;

// A = [[0, -2, ~0], [1, 0, 0], [0, 0, 1]], t = (1, 2, 3), centre c = (10, 20, 30):
// x = (11, 22, 33) maps to A·(1, 2, 3) + c + t = (7, 23, 36).
const std::string ItkParameters = "Parameters: 0 -2 -7.198304048e-09 1 0 0 0 -0 1 1 2 3\n";
// This is the centre c; the expected points follow A·(x − c) + c + t, so a point at c moves by t
// alone.
const std::string ItkCenter = "FixedParameters: 10 20 30\n";

std::string
ItkFile( const std::string& secondLine, const std::string& thirdLine, const std::string& rest )
{
  // Only three newlines are added here; rest must bring its own, as the Parameters and
  // FixedParameters constants do.
  return "#Insight Transform File V1.0\n" + secondLine + "\n" + thirdLine + "\n" + rest;
}

class AffineXformITKIOTest : public vexa_test::ScratchDirectoryTest
{
};

TEST_F( AffineXformITKIOTest, ReadsFilesAsTheToolkitWritesThemAndHonoursTheCentre )
{
  const std::string doubleType = "Transform: AffineTransform_double_3_3";
  // Each variant changes one thing: no blank after '#', a float type, or parameters wrapped across
  // lines with trailing spaces and a blank line before the centre.
  const struct
  {
    const char* name;
    std::string content;
  } cases[] = {
    { "no-blank.tfm", ItkFile( "#Transform 0", doubleType, ItkParameters + ItkCenter ) },
    { "blank.tfm", ItkFile( "# Transform 0", doubleType, ItkParameters + ItkCenter ) },
    { "float.tfm", ItkFile( "#Transform 0", "Transform: AffineTransform_float_3_3", ItkParameters + ItkCenter ) },
    { "wrapped.tfm",
      ItkFile( "#Transform 0", doubleType, "Parameters: 0 -2 -7.198304048e-09\n 1 0 0\n0 -0 1\n1 2 3 \n\n" + ItkCenter ) },
  };
  for ( const auto& c : cases )
  {
    this->WritePlain( c.name, c.content );
  }

  std::vector<std::string> paths;
  for ( const auto& c : cases )
    paths.push_back( this->PathOf( c.name ) );
  // Stored fixtures are found through FixturePath rather than written here.
  paths.push_back( FixturePath( "itk_affine_centered.tfm" ) );
  paths.push_back( FixturePath( "itk_affine_centered_crlf.tfm" ) ); // CR LF, "# Transform 0", float

  for ( const std::string& path : paths )
  {
    SCOPED_TRACE( path );
    const AffineXform::SmartPtr xform = AffineXformITKIO::Read( path );
    ASSERT_TRUE( xform ) << path;
    // Every transform read is tagged as being in LPS space.
    EXPECT_EQ( "LPS", xform->GetMetaInfo( "SPACE" ) ) << path;
    ExpectPointNear( MakePoint( 7, 23, 36 ), xform->Apply( MakePoint( 11, 22, 33 ) ), 1e-6 );
    // The centre itself maps to c + t = (11, 22, 33), which shows that c was not dropped.
    ExpectPointNear( MakePoint( 11, 22, 33 ), xform->Apply( MakePoint( 10, 20, 30 ) ), 1e-6 );
  }
}

TEST_F( AffineXformITKIOTest, ZeroCentreMapsByMatrixAndTranslationAlone )
{
  const std::string head = ItkFile( "#Transform 0", "Transform: AffineTransform_double_3_3", ItkParameters );
  const struct
  {
    const char* name;
    std::string content;
  } cases[] = {
    { "zero.tfm", head + "FixedParameters: 0 0 0\n" },
    { "signs and exponents.tfm", head + "FixedParameters: +0 -0 0e5\n" },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    const AffineXform::SmartPtr xform = AffineXformITKIO::Read( this->WritePlain( c.name, c.content ) );
    ASSERT_TRUE( xform ) << c.name;
    // A·(1, 2, 3) + t = (-4, 1, 3) + (1, 2, 3)
    ExpectPointNear( MakePoint( -3, 3, 6 ), xform->Apply( MakePoint( 1, 2, 3 ) ), 1e-6 );
  }
}

TEST_F( AffineXformITKIOTest, RejectsOtherShapesAndMissingOrUnreadableParameters )
{
  const std::string doubleType = "Transform: AffineTransform_double_3_3";
  // Each case breaks one rule: the header's text or case, the transform index, the blanks after
  // '#', the transform type or dimension, the count or form of the numbers (hexadecimal, words,
  // trailing letters, NaN, infinity), a centre of two values, an all-zero singular matrix, or a
  // second transform after the first.
  const struct
  {
    const char* name;
    std::string content;
  } cases[] = {
    { "empty.tfm", "" },
    { "other-header.tfm", "#Insight Transform File V2.0\n#Transform 0\n" + doubleType + "\n" + ItkParameters },
    { "lower-case.tfm", "#insight transform file v1.0\n#Transform 0\n" + doubleType + "\n" + ItkParameters },
    { "index-1.tfm", ItkFile( "#Transform 1", doubleType, ItkParameters + ItkCenter ) },
    { "two-blanks.tfm", ItkFile( "#  Transform 0", doubleType, ItkParameters + ItkCenter ) },
    { "composite.tfm", ItkFile( "#Transform 0", "Transform: CompositeTransform_double_3", "" ) },
    { "euler.tfm", ItkFile( "#Transform 0", "Transform: Euler3DTransform_double_3_3", "Parameters: 0 0 0 1 2 3\n" ) },
    { "2d.tfm", ItkFile( "#Transform 0", "Transform: AffineTransform_double_2_2", "Parameters: 1 0 0 1 0 0\n" ) },
    { "no-parameters.tfm", ItkFile( "#Transform 0", doubleType, "" ) },
    // Without its centre, which ITK always writes, every point would move.
    { "no-centre.tfm", ItkFile( "#Transform 0", doubleType, ItkParameters ) },
    { "hexadecimal.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 1 0 0 0 1 0 0 0 1 0x7 2 3\n" + ItkCenter ) },
    { "eleven.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 1 0 0 0 1 0 0 0 1 1 2\n" + ItkCenter ) },
    { "word.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 1 0 0 0 one 0 0 0 1 1 2 3\n" ) },
    { "trailing-junk.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 1 0 0 0 1x 0 0 0 1 1 2 3\n" ) },
    { "nan.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 1 0 0 0 nan 0 0 0 1 1 2 3\n" ) },
    { "infinite.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 1 0 0 0 1 0 0 0 1 inf 2 3\n" ) },
    { "short-centre.tfm", ItkFile( "#Transform 0", doubleType, ItkParameters + "FixedParameters: 10 20\n" ) },
    { "singular.tfm", ItkFile( "#Transform 0", doubleType, "Parameters: 0 0 0 0 0 0 0 0 0 1 2 3\n" + ItkCenter ) },
    // Files of several transforms: the first alone is not the file's mapping.
    { "two-transforms.tfm",
      ItkFile( "#Transform 0", doubleType, ItkParameters + ItkCenter + "#Transform 1\n" + doubleType + "\n" + ItkParameters ) },
    { "two-transforms-crlf.tfm",
      ItkFile( "#Transform 0\r", doubleType + "\r", ItkParameters + ItkCenter + "\r\n# Transform 1\r\n" ) },
    { "two-transforms-no-centre.tfm", ItkFile( "#Transform 0", doubleType, ItkParameters + "#Transform 1\n" ) },
  };
  for ( const auto& c : cases )
  {
    // Rejection must come as a null pointer; a thrown exception would fail the test.
    EXPECT_FALSE( AffineXformITKIO::Read( this->WritePlain( c.name, c.content ) ) ) << c.name;
  }
  EXPECT_FALSE( AffineXformITKIO::Read( this->PathOf( "missing.tfm" ) ) );
  // A directory exists but cannot be read as a transform file.
  EXPECT_FALSE( AffineXformITKIO::Read( this->m_Dir.string() ) );
}

TEST_F( AffineXformITKIOTest, WrittenFileReadsBackToTheSameTransformation )
{
  const AffineXform affine =
    MakeAffine( { 12.345678901, -3.25, 0.1, 10, -20, 33.3, 1.1, 0.9, 1.05, 0.01, -0.02, 0.03, 5, 6, 7 } );

  const std::string path = this->PathOf( "written.tfm" );
  AffineXformITKIO::Write( path, affine );

  // Only the first five lines are checked.
  std::ifstream stream( path );
  std::string lines[5];
  for ( std::string& line : lines )
    std::getline( stream, line );
  EXPECT_EQ( "#Insight Transform File V1.0", lines[0] );
  EXPECT_EQ( "# Transform 0", lines[1] );
  EXPECT_EQ( "Transform: AffineTransform_double_3_3", lines[2] );
  // The Parameters line starts with its label and ends with a blank after the last number.
  EXPECT_EQ( "Parameters: ", lines[3].substr( 0, 12 ) );
  EXPECT_EQ( ' ', lines[3].back() );
  // The writer writes a zero centre, so the whole offset has to be carried by the translation.
  EXPECT_EQ( "FixedParameters: 0 0 0", lines[4] );

  const AffineXform::SmartPtr read = AffineXformITKIO::Read( path );
  ASSERT_TRUE( read );
  EXPECT_EQ( "LPS", read->GetMetaInfo( "SPACE" ) );
  // All 16 entries of the homogeneous matrix must match within a few units in the last place, the
  // translation row included.
  for ( int row = 0; row < 4; ++row )
  {
    for ( int column = 0; column < 4; ++column )
      EXPECT_DOUBLE_EQ( affine.GetMatrix()[row][column], read->GetMatrix()[row][column] ) << row << "," << column;
  }
}

TEST_F( AffineXformITKIOTest, StreamFormCarriesTheIndexAndShortestNumbers )
{
  // The fourth row holds the translation (0.5, -2, 1e-20), and the upper 3×3 block is the
  // identity.
  const double translation[4][4] = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0.5, -2, 1e-20, 1 } };
  std::ostringstream stream;
  // The stream form takes the transform index, here 3, and writes no file header line.
  AffineXformITKIO::Write( stream, AffineXform( translation ), 3 );
  // Numbers come out in their shortest form: 1 rather than 1.000000, and 1e-20 in exponent form.
  EXPECT_EQ( "# Transform 3\n"
             "Transform: AffineTransform_double_3_3\n"
             "Parameters: 1 0 0 0 1 0 0 0 1 0.5 -2 1e-20 \n"
             "FixedParameters: 0 0 0\n",
             stream.str() );
}

TEST_F( AffineXformITKIOTest, UnwritablePathWritesNothing )
{
  const std::string path = this->PathOf( "no-such-directory/affine.tfm" );
  // The missing directory makes opening fail; Write must neither throw nor create the file.
  AffineXformITKIO::Write( path, AffineXform() );
  EXPECT_FALSE( std::filesystem::exists( path ) );
}

} // namespace
