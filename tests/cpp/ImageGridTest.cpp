/*
 * Checks that ImageGrid::Read takes only the geometry (sizes, origin, spacing and axis directions)
 * of a 3-dimensional image from a NRRD or MetaImage header. It also checks that Read refuses other
 * input with a ReadError carrying the path it was given and a reason. Each header is written into
 * the fixture's scratch directory by WritePlain, whose returned path is passed to Read. Expected
 * grids are in LPS coordinates.
 */
#include "io/ImageGrid.h"

#include "io/files/ReadError.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace vexa;

// The fixture adds nothing; the scratch directory base supplies m_Dir, WritePlain and PathOf.
class ImageGridTest : public vexa_test::ScratchDirectoryTest
{
};

// Headers whose grid is read: a 4th axis of size 1 is a single time point,
// a RAS NRRD is turned into LPS, a vector axis is skipped, and the data
// (absent here) is never read.
TEST_F( ImageGridTest, ReadsTheGridOfHeadersOfAnyShape )
{
  // direction[r][a] is row r of axis a's column, so each column holds one axis's unit direction,
  // in the same layout that m_Direction is compared in below.
  struct Case
  {
    const char* name;
    std::string header;
    int dims[3];
    double origin[3];
    double spacing[3];
    double direction[3][3];
  };
  // In time.nrrd, RAS negates x and y: origin (1,2,3) becomes (-1,-2,3), and axis 0's direction
  // (2,0,0) gives spacing 2 and unit direction (-1,0,0). In vector.nrrd the first axis (kind
  // vector, size 5) is dropped, and with no space origin the origin is zero. In time.mhd, the 4th
  // spacing (9), offset (7) and matrix row and column are dropped.
  const std::vector<Case> cases = {
    { "time.nrrd",
      "NRRD0004\ntype: short\ndimension: 4\nsizes: 2 3 4 1\nspace: RAS\n"
      "space directions: (2,0,0) (0,3,0) (0,0,4) (0,0,0)\nspace origin: (1,2,3)\nencoding: raw\n\n",
      { 2, 3, 4 },
      { -1, -2, 3 },
      { 2, 3, 4 },
      { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } } },
    { "vector.nrrd",
      "NRRD0004\ntype: float\ndimension: 4\nsizes: 5 2 3 4\nkinds: vector domain domain domain\n"
      "space: left-posterior-superior\nspace directions: none (0,0.5,0) (2,0,0) (0,0,1)\n"
      "encoding: raw\ndata file: missing.raw\n\n",
      { 2, 3, 4 },
      { 0, 0, 0 },
      { 0.5, 2, 1 },
      { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } } },
    { "time.mhd",
      "ObjectType = Image\nNDims = 4\nDimSize = 2 3 4 1\nElementSpacing = 1 2 3 9\nOffset = 4 5 6 7\n"
      "TransformMatrix = 0 1 0 0 1 0 0 0 0 0 1 0 0 0 0 1\nElementType = MET_UCHAR\nElementDataFile = missing.raw\n",
      { 2, 3, 4 },
      { 4, 5, 6 },
      { 1, 2, 3 },
      { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } } },
  };
  for ( const Case& c : cases )
  {
    const ImageGrid grid = ImageGrid::Read( this->WritePlain( c.name, c.header ) );
    for ( int a = 0; a < 3; ++a )
    {
      // Exact equality holds because every expected value here is exactly representable as a
      // double.
      EXPECT_EQ( c.dims[a], grid.m_Dims[a] ) << c.name;
      EXPECT_EQ( c.origin[a], grid.m_Origin[a] ) << c.name;
      EXPECT_EQ( c.spacing[a], grid.m_Spacing[a] ) << c.name;
      for ( int r = 0; r < 3; ++r )
        EXPECT_EQ( c.direction[r][a], grid.m_Direction[r][a] ) << c.name << " row " << r << " axis " << a;
    }
  }
}

// Each refusal must be a ReadError whose Why text is exactly the expected reason.
TEST_F( ImageGridTest, RefusesImagesWithoutAThreeDimensionalGrid )
{
  struct Case
  {
    const char* name;
    std::string header;
    const char* why;
  };
  // A 4th axis of size 5 is reported differently by format: as a 4-dimensional NRRD, but as time
  // points for a MetaImage. A zero in ElementSpacing fails the geometry check. A file of plain
  // numbers is not recognised as any format.
  const std::vector<Case> cases = {
    { "flat.nrrd", "NRRD0004\ntype: short\ndimension: 2\nsizes: 2 3\nencoding: raw\n\n",
      "is a 2-dimensional image; a grid is read from a 3-dimensional one" },
    { "series.nrrd", "NRRD0004\ntype: short\ndimension: 4\nsizes: 2 3 4 5\nencoding: raw\n\n",
      "is a 4-dimensional image; a grid is read from a 3-dimensional one" },
    { "sizes.nrrd", "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 3\nencoding: raw\n\n",
      "the dimension \"3\" is not the number of sizes" },
    { "series.mha", "ObjectType = Image\nNDims = 4\nDimSize = 2 3 4 5\nElementDataFile = LOCAL\n",
      "has 5 time points (its 4th dimension); a grid is read from a 3-dimensional image" },
    { "flat.mha", "ObjectType = Image\nNDims = 2\nDimSize = 2 3\nElementDataFile = LOCAL\n",
      "is a 2-dimensional image; a grid is read from a 3-dimensional one" },
    { "spacing.mha", "ObjectType = Image\nNDims = 3\nDimSize = 2 3 4\nElementSpacing = 1 0 1\nElementDataFile = LOCAL\n",
      "the image's geometry is not valid: the grid spacing must be positive and finite" },
    { "points.txt", "1 2 3\n", "is not a NIfTI, NRRD or MetaImage image, whose header would give the grid" },
  };
  for ( const Case& c : cases )
  {
    const std::string path = this->WritePlain( c.name, c.header );
    try
    {
      ImageGrid::Read( path );
      // Reached only if Read returned, which counts as a failure.
      ADD_FAILURE() << c.name << " was read";
    }
    catch ( const ReadError& e )
    {
      // The error must name the same path that was passed in, not a rewritten one.
      EXPECT_EQ( path, e.Path() );
      EXPECT_EQ( c.why, e.Why() ) << c.name;
    }
  }
  // The directory and the missing file have no fixed header text, so only their reasons are
  // compared.
  try
  {
    ImageGrid::Read( this->m_Dir.string() );
    ADD_FAILURE() << "a directory was read";
  }
  catch ( const ReadError& e )
  {
    EXPECT_EQ( "is a directory, not a NIfTI, NRRD or MetaImage image whose header would give the grid", e.Why() );
  }
  try
  {
    // The name is never written, so no such file exists in the scratch directory.
    ImageGrid::Read( this->PathOf( "missing.nii" ) );
    ADD_FAILURE() << "a missing file was read";
  }
  catch ( const ReadError& e )
  {
    EXPECT_EQ( "the file does not exist or cannot be read", e.Why() );
  }
}

} // namespace
