/*
 * Tests DataGrid on small grids from MakeGrid, whose voxel values 100k + 10j + i let each expected
 * number be read as its own index. The tests cover strides and offsets, crop regions with negative
 * and out-of-range bounds, automatic cropping, region and slice extraction, and downsampling with
 * and without averaging. They also cover reorientation, centre of mass, trilinear interpolation,
 * cloning and mirroring.
 */
#include "image/DataGrid.h"
#include "system/ExitException.h"

#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using vexa::DataGrid;
using vexa::TypedArray;

using vexa::test::Index;
using vexa::test::Values;

namespace
{

// A grid whose voxel (i, j, k) holds 100 * k + 10 * j + i.
std::unique_ptr<DataGrid>
MakeGrid( const long long x, const long long y, const long long z, const vexa::ScalarDataType type = vexa::TYPE_SHORT )
{
  // SetDataAt takes the value first, then the index.
  std::unique_ptr<DataGrid> grid( new DataGrid( Index( x, y, z ) ) );
  grid->CreateDataArray( type );
  for ( long long k = 0; k < z; ++k )
    for ( long long j = 0; j < y; ++j )
      for ( long long i = 0; i < x; ++i )
        grid->SetDataAt( 100 * k + 10 * j + i, i, j, k );
  return grid;
}

} // namespace

TEST( DataGrid, IncrementsAndOffsets )
{
  const std::unique_ptr<DataGrid> grid = MakeGrid( 4, 3, 2 );
  // For 4 x 3 x 2 voxels, x steps by 1, y by 4 and z by 4 * 3 = 12, so voxel (1, 2, 1) sits at 1 +
  // 8 + 12 = 21 and holds 121.
  EXPECT_EQ( Index( 1, 4, 12 ), grid->GetGridIncrements() );
  EXPECT_EQ( 24u, grid->GetNumberOfPixels() );
  EXPECT_EQ( 1 + 4 * 2 + 12 * 1, grid->GetOffsetFromIndex( 1, 2, 1 ) );
  EXPECT_EQ( 121, grid->GetDataAt( 1, 2, 1 ) );
}

TEST( DataGrid, CropRegions )
{
  DataGrid grid( Index( 10, 10, 10 ) );
  const struct
  {
    DataGrid::IndexType from, to, expectedFrom, expectedTo;
  } cases[] = {
    { Index( -2, 0, 0 ), Index( 10, 10, 10 ), Index( 8, 0, 0 ), Index( 10, 10, 10 ) },
    { Index( 0, 0, 0 ), Index( -1, -3, 20 ), Index( 0, 0, 0 ), Index( 9, 7, 10 ) },
    { Index( -30, 12, 3 ), Index( 5, 14, 2 ), Index( 0, 10, 3 ), Index( 5, 10, 2 ) },
  };
  for ( const auto& c : cases )
  {
    // On 10 voxels per axis, a negative From counts back from the end (-2 gives 8, and -30 clamps
    // to 0), and a negative To does likewise (-1 gives 9, -3 gives 7). Bounds beyond 10 clamp to
    // 10, and a From above To, as z 3 to 2, is kept.
    grid.SetCropRegion( DataGrid::RegionType( c.from, c.to ) );
    EXPECT_EQ( c.expectedFrom, grid.GetCropRegion().From() );
    EXPECT_EQ( c.expectedTo, grid.GetCropRegion().To() );
  }

  grid.SetCropRegion( DataGrid::RegionType( Index( 1, 2, 3 ), Index( 4, 6, 8 ) ) );
  // For From (1, 2, 3) and To (4, 6, 8), the first increment is the offset of From, 1 + 10 * (10 *
  // 3 + 2) = 321. The second, 10 + 1 - 4 = 7, leads from the end of a cropped row to the next
  // row's start. The third, 10 * (10 + 2 - 6) = 60, skips the rows outside the crop between
  // planes.
  EXPECT_EQ( Index( 1 + 10 * ( 10 * 3 + 2 ), 10 + 1 - 4, 10 * ( 10 + 2 - 6 ) ), grid.GetCropRegionIncrements() );
}

TEST( DataGrid, AutoCropAndBackground )
{
  std::unique_ptr<DataGrid> grid( new DataGrid( Index( 5, 5, 5 ) ) );
  grid->CreateDataArray( vexa::TYPE_BYTE, true );
  grid->SetDataAt( 9, 1, 2, 3 );
  grid->SetDataAt( 9, 2, 3, 3 );
  // Voxels above 5 span (1, 2, 3) to (2, 3, 3). The expected region is that box widened by one
  // voxel on each side, with an exclusive To, clipped to the 5-voxel grid: (0, 1, 2) to (4, 5, 5).
  grid->AutoCrop( 5, false, 1 );
  EXPECT_EQ( Index( 0, 1, 2 ), grid->GetCropRegion().From() );
  EXPECT_EQ( Index( 4, 5, 5 ), grid->GetCropRegion().To() );

  grid->SetCropRegion( DataGrid::RegionType( Index( 1, 1, 1 ), Index( 2, 2, 2 ) ) );
  grid->GetData()->Fill( 1 );
  // With every voxel set to 1 and the crop reduced to the single voxel (1, 1, 1), only that voxel
  // keeps 1, so the sum is 1.
  grid->FillCropBackground( 0 );
  double sum = 0;
  for ( const double v : Values( *grid->GetData() ) )
    sum += v;
  EXPECT_EQ( 1, sum );
  EXPECT_EQ( 1, grid->GetDataAt( 1, 1, 1 ) );
}

TEST( DataGrid, RegionDataAndSlices )
{
  const std::unique_ptr<DataGrid> grid = MakeGrid( 3, 3, 2 );
  // The region's To is exclusive, so it covers x 1 to 2, y 1 and z 0 to 1.
  const TypedArray::SmartPtr region = grid->GetRegionData( DataGrid::RegionType( Index( 1, 1, 0 ), Index( 3, 2, 2 ) ) );
  EXPECT_EQ( std::vector<double>( { 11, 12, 111, 112 } ), Values( *region ) );

  // Slice through x = 2: its axes are y and z, and its values run y fastest.
  const std::unique_ptr<vexa::ScalarImage> slice( grid->GetOrthoSlice( 0, 2 ) );
  EXPECT_EQ( 3, slice->GetDims()[0] ); // y
  EXPECT_EQ( 2, slice->GetDims()[1] ); // z
  EXPECT_EQ( std::vector<double>( { 2, 12, 22, 102, 112, 122 } ), Values( *slice->GetPixelData() ) );
  // Index 2 on z is out of range for 2 planes, so no slice comes back.
  EXPECT_EQ( nullptr, grid->GetOrthoSlice( 2, 2 ) );

  // Slice pixel (a, b) goes to voxel (a, 0, b): 22 at (2, 0) lands on (2, 0, 0), and 102 at (0, 1)
  // on (0, 0, 1).
  grid->SetOrthoSlice( 1, 0, slice.get() ); // 3 x 2 fits the x-z plane
  EXPECT_EQ( 22, grid->GetDataAt( 2, 0, 0 ) );
  EXPECT_EQ( 102, grid->GetDataAt( 0, 0, 1 ) );

  // Plane z = 1 becomes a grid one voxel thick; its (1, 2, 0) is (1, 2, 1) of the source, 121.
  const std::unique_ptr<DataGrid> plane( grid->ExtractSlice( 2, 1 ) );
  EXPECT_EQ( Index( 3, 3, 1 ), plane->GetDims() );
  EXPECT_EQ( 121, plane->GetDataAt( 1, 2, 0 ) );
}

TEST( DataGrid, Downsampling )
{
  const std::unique_ptr<DataGrid> grid = MakeGrid( 5, 2, 1, vexa::TYPE_FLOAT );
  grid->SetMetaInfo( "IMAGE_ORIENTATION", "LPS" );
  // Offset 1 on a 5 x 2 x 1 grid is voxel (1, 0, 0), whose value is 1.
  grid->GetData()->SetPaddingAt( 1 ); // voxel (1, 0, 0)
  const long long factors[3] = { 2, 2, 1 };

  // Plain downsampling takes every second voxel in x and y, so 5 x 2 becomes 3 x 1 (rounded up),
  // holding voxels 0, 2 and 4 of row 0; the orientation meta information is copied.
  const std::unique_ptr<DataGrid> plain( grid->GetDownsampled( factors ) );
  EXPECT_EQ( Index( 3, 1, 1 ), plain->GetDims() );
  EXPECT_EQ( std::vector<double>( { 0, 2, 4 } ), Values( *plain->GetData() ) );
  EXPECT_EQ( "LPS", plain->GetMetaInfo( "IMAGE_ORIENTATION" ) );

  // Block 0 averages 0, 10 and 11 to 7, leaving out the padded voxel; block 1 averages 2, 3, 12
  // and 13 to 7.5; block 2 averages 4 and 14 to 9.
  const std::unique_ptr<DataGrid> averaged( grid->GetDownsampledAndAveraged( factors ) );
  // Block 0 holds 0, (padding), 10, 11; block 2 is clipped to 4 and 14.
  EXPECT_EQ( std::vector<double>( { 7, 7.5, 9 } ), Values( *averaged->GetData() ) );
}

TEST( DataGrid, ReorientationPermutesVoxels )
{
  const std::unique_ptr<DataGrid> grid = MakeGrid( 4, 3, 2 );
  // In LPS the x and y axes are reversed and z is kept, so lps (0, 0, 1) holds grid (3, 2, 1).
  const std::unique_ptr<DataGrid> lps( grid->GetReoriented( "LPS" ) );
  EXPECT_EQ( Index( 4, 3, 2 ), lps->GetDims() );
  EXPECT_EQ( "LPS", lps->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_EQ( grid->GetDataAt( 3, 2, 1 ), lps->GetDataAt( 0, 0, 1 ) );

  // ASR permutes the axes: new x is old y, new y is old z and new z is old x. Hence the dims are 3
  // x 2 x 4 and asr (1, 0, 3) holds grid (3, 1, 0).
  const std::unique_ptr<DataGrid> asr( grid->GetReoriented( "ASR" ) );
  EXPECT_EQ( Index( 3, 2, 4 ), asr->GetDims() );
  EXPECT_EQ( grid->GetDataAt( 3, 1, 0 ), asr->GetDataAt( 1, 0, 3 ) );

  // A null orientation returns to the grid's own, restoring every value in order.
  const std::unique_ptr<DataGrid> back( asr->GetReoriented( nullptr ) );
  EXPECT_EQ( Values( *grid->GetData() ), Values( *back->GetData() ) );

  // RRS repeats R and is refused with ExitException.
  EXPECT_THROW( grid->GetReoriented( "RRS" ), vexa::ExitException );
}

TEST( DataGrid, CenterOfMass )
{
  DataGrid grid( Index( 3, 1, 1 ) );
  grid.CreateDataArray( vexa::TYPE_DOUBLE );
  grid.SetDataAt( 1, 0, 0, 0 );
  grid.SetDataAt( 3, 2, 0, 0 );
  // The NaN voxel is left out. The centre is (1 * 0 + 3 * 2) / 4 = 1.5, and moment[0] is the
  // weighted mean distance from it, (1 * 1.5 + 3 * 0.5) / 4 = 0.75.
  grid.SetDataAt( NAN, 1, 0, 0 );
  vexa::FixedVector<3, double> moment;
  const vexa::FixedVector<3, double> center = grid.GetCenterOfMassGrid( moment );
  EXPECT_DOUBLE_EQ( 1.5, center[0] );
  EXPECT_DOUBLE_EQ( 0, center[1] );
  EXPECT_DOUBLE_EQ( ( 1 * 1.5 + 3 * 0.5 ) / 4, moment[0] );
}

TEST( DataGrid, TrilinearInterpolation )
{
  const std::unique_ptr<DataGrid> grid = MakeGrid( 3, 3, 3, vexa::TYPE_FLOAT );
  const vexa::FixedVector<3, double> from = vexa::FixedVector<3, double>::Filled( 0 ),
                                     to = vexa::FixedVector<3, double>::Filled( 2 );
  vexa::FixedVector<3, double> location;
  location[0] = 0.5;
  location[1] = 1;
  location[2] = 1.5;
  double value = 0;
  // The location maps to fractions (0.25, 0.5, 0.75) of the from-to box in the cell at voxel (0,
  // 0, 0). On the linear values that gives 0.25 + 10 * 0.5 + 100 * 0.75 = 80.25.
  ASSERT_TRUE( grid->TrilinearInterpolation( value, 0, 0, 0, location, from, to ) );
  EXPECT_DOUBLE_EQ( 0.25 + 5 + 75, value );
  // The cell at x = 2 would need voxel x = 3, outside the 3-voxel grid, so interpolation fails; a
  // cell with a padded corner fails too.
  EXPECT_FALSE( grid->TrilinearInterpolation( value, 2, 0, 0, location, from, to ) );
  grid->GetData()->SetPaddingAt( grid->GetOffsetFromIndex( 1, 1, 1 ) );
  EXPECT_FALSE( grid->TrilinearInterpolation( value, 0, 0, 0, location, from, to ) );
}

TEST( DataGrid, MirrorAndClone )
{
  const std::unique_ptr<DataGrid> grid = MakeGrid( 3, 2, 2 );
  // CloneVirtual() copies the data and CloneVirtual(false) shares it, so after mirroring only
  // shared shows the change.
  std::unique_ptr<DataGrid> copy( grid->CloneVirtual() );
  const std::unique_ptr<DataGrid> shared( grid->CloneVirtual( false ) );
  grid->MirrorData( 0 );
  EXPECT_EQ( 2, grid->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( 0, copy->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( 2, shared->GetDataAt( 0, 0, 0 ) );
  // Each mirror reverses one more axis of the current data, so (0, 0, 0) goes from 0 to 2 to 12 to
  // 112, and (2, 1, 1) ends up with the original corner value 0.
  grid->MirrorData( 1 );
  EXPECT_EQ( 12, grid->GetDataAt( 0, 0, 0 ) );
  grid->MirrorData( 2 );
  EXPECT_EQ( 112, grid->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( 0, grid->GetDataAt( 2, 1, 1 ) );
}
