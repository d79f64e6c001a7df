/*
 * Tests UniformVolume: geometry from deltas or size, conversion between coordinates and indices,
 * crop regions, and resampling. Grey data is averaged, label data is decided by votes, and results
 * must not depend on the number of threads. It also covers derived volumes (resampled, reoriented,
 * cropped, downsampled, mirrored, sliced, interleaved), centre of mass, principal axes,
 * derivatives and clones. Absurd sizes, and volumes without data, are tested as well. MakeVolume
 * stores each voxel's index in its value, so an expected value can be read as digits: 311 is voxel
 * (1, 1, 3).
 */
#include "image/UniformVolume.h"
#include "system/ThreadPoolThreads.h"

#include "support/TestImages.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using vexa::DataGrid;
using vexa::FixedVector;
using vexa::Matrix4x4;
using vexa::TypedArray;
using vexa::UniformVolume;

using vexa::test::Index;
using vexa::test::MakePoint;
using vexa::test::Values;

namespace
{

// A volume of the dims and deltas whose voxel (i, j, k) holds 100 * k + 10 * j + i.
std::unique_ptr<UniformVolume>
MakeVolume( const DataGrid::IndexType& dims, const FixedVector<3, double>& deltas,
            const vexa::ScalarDataType type = vexa::TYPE_SHORT )
{
  std::unique_ptr<UniformVolume> volume( new UniformVolume( dims, deltas[0], deltas[1], deltas[2] ) );
  volume->CreateDataArray( type );
  // Value 100 * k + 10 * j + i, so for example voxel (2, 1, 0) holds 12; this only stays readable
  // while each dim is at most 10.
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i )
        volume->SetDataAt( 100 * k + 10 * j + i, i, j, k );
  return volume;
}

// Entry-by-entry comparison with tolerance 1e-12, naming the row and column that differ.
void
ExpectMatrixNear( const Matrix4x4<double>& expected, const Matrix4x4<double>& actual )
{
  for ( int r = 0; r < 4; ++r )
    for ( int c = 0; c < 4; ++c )
      EXPECT_NEAR( expected[r][c], actual[r][c], 1e-12 ) << "[" << r << "][" << c << "]";
}

} // namespace

TEST( UniformVolume, GeometryFromDeltasAndSize )
{
  // Size is (dims - 1) * delta = (2, 4, 6), the centre is half of it, and TotalVolume is 2 * 4 * 6
  // = 48.
  const UniformVolume volume( Index( 3, 3, 3 ), 1, 2, 3 );
  EXPECT_EQ( MakePoint( 2, 4, 6 ), volume.GetSize() );
  EXPECT_EQ( MakePoint( 1, 2, 3 ), volume.GetCenter() );
  Matrix4x4<double> expected = Matrix4x4<double>::Identity();
  expected[1][1] = 2;
  expected[2][2] = 3;
  ExpectMatrixNear( expected, volume.GetIndexToPhysicalMatrix() );
  ExpectMatrixNear( Matrix4x4<double>::Identity(), volume.GetImageToPhysicalMatrix() );
  EXPECT_EQ( 1, volume.GetMinDelta() );
  EXPECT_EQ( 3, volume.GetMaxDelta() );
  EXPECT_DOUBLE_EQ( 48, volume.TotalVolume() );

  // Deltas are size / (dims - 1): x gives 8 / 4 = 2, y has one voxel, and z has zero extent, so
  // both of those get delta 1.
  const UniformVolume fromSize( Index( 5, 1, 3 ), MakePoint( 8, 7, 0 ) );
  EXPECT_EQ( MakePoint( 2, 1, 1 ), fromSize.GetDeltas() ); // one voxel thick or no extent: delta 1
}

TEST( UniformVolume, CoordinateIndices )
{
  // With offset 1 and delta 2, x = 4.1 is grid position 1.55: truncated to 1, closest 2. -5 and
  // NaN clamp to 0, and 100 (position 49.5) clamps to the last index, 9.
  UniformVolume volume( Index( 10, 10, 10 ), 2, 2, 2 );
  volume.SetOffset( MakePoint( 1, 0, 0 ) );
  const struct
  {
    double x;
    long long trunc, closest;
  } cases[] = { { 1, 0, 0 }, { 3.9, 1, 1 }, { 4.1, 1, 2 }, { -5, 0, 0 }, { 100, 9, 9 }, { NAN, 0, 0 } };
  for ( const auto& c : cases )
  {
    EXPECT_EQ( c.trunc, volume.GetCoordIndex( 0, c.x ) ) << c.x;
    EXPECT_EQ( c.closest, volume.GetClosestCoordIndex( 0, c.x ) ) << c.x;
  }

  DataGrid::IndexType index;
  // y = 3.9 gives 1.95, which rounds to 2. y = 19.5 gives 9.75, which rounds to 10, past the last
  // index, so the call fails.
  EXPECT_TRUE( volume.GetClosestGridPointIndex( MakePoint( 4.1, 3.9, 0 ), index ) );
  EXPECT_EQ( Index( 2, 2, 0 ), index );
  EXPECT_FALSE( volume.GetClosestGridPointIndex( MakePoint( 4.1, 19.5, 0 ), index ) );
  EXPECT_FALSE( volume.GetTruncGridPointIndex( MakePoint( NAN, 0, 0 ), index ) );
  // Grid location is offset + index * delta = (1 + 4, 8, 12); the linear index 2 + 10 * 4 + 100 *
  // 6 names the same voxel.
  EXPECT_EQ( MakePoint( 5, 8, 12 ), volume.GetGridLocation( 2, 4, 6 ) );
  EXPECT_EQ( MakePoint( 5, 8, 12 ), volume.GetGridLocation( 2 + 10 * 4 + 100 * 6 ) );
  // The expected values scale by the deltas but carry no x shift from the offset set above.
  EXPECT_EQ( MakePoint( 4, 6, 8 ), volume.IndexToPhysical( MakePoint( 2, 3, 4 ) ) );
  EXPECT_EQ( MakePoint( 2, 3, 4 ), volume.PhysicalToIndex( MakePoint( 4, 6, 8 ) ) );
}

TEST( UniformVolume, CropRegions )
{
  UniformVolume volume( Index( 10, 10, 10 ), 2, 2, 2 );
  volume.SetOffset( MakePoint( 10, 0, 0 ) );
  // With offset 10 and delta 2, x from 13 to 17.5 is grid 1.5 to 3.75, giving From 1 and To 4. y
  // clamps to 0 and 10, and z 3 (grid 1.5) gives 1 to 2.
  volume.SetHighResCropRegion( UniformVolume::CoordinateRegionType( MakePoint( 13, -5, 3 ), MakePoint( 17.5, 100, 3 ) ) );
  EXPECT_EQ( Index( 1, 0, 1 ), volume.GetCropRegion().From() );
  EXPECT_EQ( Index( 4, 10, 2 ), volume.GetCropRegion().To() );
  EXPECT_EQ( MakePoint( 13, -5, 3 ), volume.GetHighResCropRegion().From() );

  // A negative start counts back from the dims: -2 becomes 10 - 2 = 8.
  volume.SetCropRegion( DataGrid::RegionType( Index( -2, 0, 0 ), Index( 10, 10, 10 ) ) );
  EXPECT_EQ( Index( 8, 0, 0 ), volume.GetCropRegion().From() );
  // Derived from the grid: x = 10 + 8 * 2 = 26 at the start. The end uses the last voxel, 9: 10 +
  // 9 * 2 = 28, and y 9 * 2 = 18.
  EXPECT_EQ( MakePoint( 26, 0, 0 ), volume.GetHighResCropRegion().From() ); // derived: the stored region was dropped
  EXPECT_EQ( MakePoint( 28, 18, 18 ), volume.GetHighResCropRegion().To() );

  // x 12.5 and 15 are grid 1.25 and 2.5, giving From 1 and To 4; z 1 is grid 0.5, giving To 2; y
  // 100 clamps to 10.
  const DataGrid::RegionType range =
    volume.GetGridRange( UniformVolume::CoordinateRegionType( MakePoint( 12.5, 0, 0 ), MakePoint( 15, 100, 1 ) ) );
  EXPECT_EQ( Index( 1, 0, 0 ), range.From() );
  EXPECT_EQ( Index( 4, 10, 2 ), range.To() );
}

TEST( UniformVolume, ResamplingOntoTheSameGridReproducesValues )
{
  // Same dims and deltas, so resampling keeps both the short type and every value.
  const std::unique_ptr<UniformVolume> source = MakeVolume( Index( 5, 4, 3 ), MakePoint( 1.5, 2, 0.5 ) );
  const UniformVolume target( Index( 5, 4, 3 ), 1.5, 2, 0.5 );
  const TypedArray::SmartPtr result = target.Resample( *source );
  EXPECT_EQ( vexa::TYPE_SHORT, result->GetType() );
  EXPECT_EQ( Values( *source->GetData() ), Values( *result ) );
}

TEST( UniformVolume, GreyResamplingAveragesOverlaps )
{
  // Source x: voxels at 0, 1, 2, 3 (extents clipped to [0, 3]); target voxels at 0 and 2 of delta 2, clipped to [0, 2].
  std::unique_ptr<UniformVolume> source( new UniformVolume( Index( 4, 1, 1 ), 1, 1, 1 ) );
  source->CreateDataArray( vexa::TYPE_FLOAT );
  const double values[4] = { 1, 2, 4, 8 };
  for ( int i = 0; i < 4; ++i )
    source->SetDataAt( values[i], i, 0, 0 );
  const UniformVolume target( Index( 2, 1, 1 ), 2, 1, 1 );
  // Target 0 covers [0, 1]: 0.5 of voxel 0, 0.5 of voxel 1. Target 1 covers [1, 2]: 0.5 of voxels 1 and 2.
  EXPECT_EQ( std::vector<double>( { 1.5, 3 } ), Values( *target.Resample( *source ) ) );

  // Target voxel 0 overlaps padded source voxel 0 and becomes padding, although half its overlap
  // is voxel 1. Target voxel 1 never touches it.
  source->GetData()->SetPaddingAt( 0 );
  const TypedArray::SmartPtr padded = target.Resample( *source );
  EXPECT_TRUE( padded->IsPaddingAt( 0 ) );
  EXPECT_FALSE( padded->IsPaddingAt( 1 ) );
}

TEST( UniformVolume, LabelResamplingVotes )
{
  // Source voxels 0-4 of delta 1; target voxels of delta 2 cover [0, 1] (half of voxels 0 and 1), [1, 3] (half of
  // voxel 1, all of voxel 2, half of voxel 3) and [3, 4] (half of voxels 3 and 4).
  const struct
  {
    vexa::ScalarDataType type;
    double labels[5];
    double expected[3];
  } cases[] = {
    { vexa::TYPE_BYTE, { 7, 3, 5, 5, 9 }, { 3, 5, 5 } }, // ties go to the lower label
    { vexa::TYPE_BYTE, { 3, 7, 9, 7, 1 }, { 3, 7, 1 } },
    // Labels above 255 are kept, not folded onto others (300 is not 44, 301 is not 45).
    { vexa::TYPE_SHORT, { 301, 300, 300, 45, 301 }, { 300, 300, 45 } },
    { vexa::TYPE_USHORT, { 300, 301, 301, 9, 9 }, { 300, 301, 9 } },
    { vexa::TYPE_INT, { -70000, 70000, 70000, 2, -70000 }, { -70000, 70000, -70000 } },
    { vexa::TYPE_FLOAT, { 2.7, 1.2, 70000, 70000, 5 }, { 1, 70000, 5 } },
  };
  for ( const auto& c : cases )
  {
    std::unique_ptr<UniformVolume> source( new UniformVolume( Index( 5, 1, 1 ), 1, 1, 1 ) );
    source->CreateDataArray( c.type );
    // The label data class switches Resample from averaging to voting, weighted by overlap. In the
    // first case, target 1 gets 0.5 for label 3 and 1.5 for label 5, so 5 wins.
    source->GetData()->SetDataClass( vexa::DATACLASS_LABEL );
    for ( int i = 0; i < 5; ++i )
      source->SetDataAt( c.labels[i], i, 0, 0 );
    const UniformVolume target( Index( 3, 1, 1 ), 2, 1, 1 );
    const TypedArray::SmartPtr result = target.Resample( *source );
    EXPECT_EQ( vexa::DATACLASS_LABEL, result->GetDataClass() );
    EXPECT_EQ( std::vector<double>( { c.expected[0], c.expected[1], c.expected[2] } ), Values( *result ) ) << "type " << c.type;
  }

  // Padding does not vote; a voxel without votes becomes padding.
  std::unique_ptr<UniformVolume> source( new UniformVolume( Index( 5, 1, 1 ), 1, 1, 1 ) );
  source->CreateDataArray( vexa::TYPE_BYTE );
  source->GetData()->SetDataClass( vexa::DATACLASS_LABEL );
  // Target 0 covers only padded voxels and is expected as -1. Target 1 gets weight 1 for label 0
  // (two halves) and 1 for label 4, yet 4 wins because padding does not vote.
  source->GetData()->SetPaddingValue( 0 );
  const double labels[5] = { 0, 0, 4, 0, 2 };
  for ( int i = 0; i < 5; ++i )
    source->SetDataAt( labels[i], i, 0, 0 );
  const TypedArray::SmartPtr result = UniformVolume( Index( 3, 1, 1 ), 2, 1, 1 ).Resample( *source );
  EXPECT_EQ( std::vector<double>( { -1, 4, 2 } ), Values( *result ) );
}

TEST( UniformVolume, ResamplingDoesNotDependOnThreads )
{
  // The target's rows are shared out among many tasks, cutting planes apart;
  // every voxel comes out the same whichever task and thread computes it.
  const struct
  {
    vexa::DataClass dataClass;
    DataGrid::IndexType targetDims;
    double targetDeltas[3];
  } cases[] = {
    { vexa::DATACLASS_GREY, Index( 11, 9, 14 ), { 1.6, 1.75, 1.25 } },
    { vexa::DATACLASS_LABEL, Index( 11, 9, 14 ), { 1.6, 1.75, 1.25 } },
    { vexa::DATACLASS_GREY, Index( 5, 150, 1 ), { 3.3, 0.1, 1 } }, // one plane; tasks of uneven numbers of rows
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( testing::Message() << "target " << c.targetDims[0] << " x " << c.targetDims[1] << " x " << c.targetDims[2]
                                     << ", data class " << c.dataClass );
    // The source's values are overwritten next: labels 0 to 6 for the label case, and sines scaled
    // by 1000 for grey, so neighbours differ.
    const std::unique_ptr<UniformVolume> source = MakeVolume( Index( 17, 13, 23 ), MakePoint( 1, 1.25, 0.75 ), vexa::TYPE_FLOAT );
    for ( size_t n = 0; n < source->GetNumberOfPixels(); ++n )
      source->GetData()->Set( c.dataClass == vexa::DATACLASS_LABEL ? n % 7 : std::sin( 0.37 * n ) * 1000, n );
    source->GetData()->SetDataClass( c.dataClass );
    const UniformVolume target( c.targetDims, c.targetDeltas[0], c.targetDeltas[1], c.targetDeltas[2] );

    // The results' bytes, compared whole.
    std::vector<std::vector<unsigned char>> results;
    // One, two and eight threads; every result must match the single-threaded one.
    for ( const size_t threads : { 1, 2, 8 } )
    {
      vexa::ThreadPoolThreads pool( threads );
      const TypedArray::SmartPtr result = target.Resample( *source, pool );
      ASSERT_TRUE( result ) << threads << " threads";
      ASSERT_EQ( target.GetNumberOfPixels(), result->GetDataSize() );
      const unsigned char* const data = static_cast<const unsigned char*>( result->GetDataPtr() );
      // The raw bytes are copied, assuming float results, so the check demands bitwise equality
      // rather than nearness.
      results.emplace_back( data, data + result->GetDataSize() * sizeof( float ) );
    }
    EXPECT_EQ( results[0], results[1] );
    EXPECT_EQ( results[0], results[2] );
  }
}

TEST( UniformVolume, ResamplingOntoNoPlanesIsTheZeroTasksError )
{
  const std::unique_ptr<UniformVolume> source = MakeVolume( Index( 4, 4, 4 ), MakePoint( 1, 1, 1 ), vexa::TYPE_FLOAT );
  // A z dim of 0 gives no planes and thus no tasks, which the thread pool reports as an exception
  // with exactly this text.
  const UniformVolume target( Index( 4, 3, 0 ), 1, 1, 1 );
  vexa::ThreadPoolThreads pool( 2 );
  try
  {
    target.Resample( *source, pool );
    FAIL() << "no error";
  }
  catch ( const vexa::Exception& e )
  {
    EXPECT_STREQ( "ERROR: trying to run zero tasks on thread pool. Did you forget to resize the parameter vector?", e.what() );
  }
}

TEST( UniformVolume, GetResampledKeepsGeometry )
{
  std::unique_ptr<UniformVolume> source = MakeVolume( Index( 9, 5, 1 ), MakePoint( 1, 1, 1 ), vexa::TYPE_FLOAT );
  source->SetOffset( MakePoint( 3, 4, 5 ) );
  source->SetMetaInfo( "SPACE", "RAS" );
  // Resolution 2 on deltas 1: size 8 becomes 4 steps, so 5 voxels; size 4 gives 3. The single z
  // plane keeps 1 voxel and delta 1.
  const std::unique_ptr<UniformVolume> coarse( source->GetResampled( 2 ) );
  EXPECT_EQ( Index( 5, 3, 1 ), coarse->GetDims() );
  EXPECT_EQ( MakePoint( 2, 2, 1 ), coarse->GetDeltas() );
  EXPECT_EQ( MakePoint( 3, 4, 5 ), coarse->GetOffset() );
  EXPECT_EQ( "RAS", coarse->GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( 2, coarse->GetIndexToPhysicalMatrix()[0][0] );
  // Target voxel (1, 0) covers [1, 3] x [0, 1]: x averages to 2, y (half of rows 0 and 1) to 5.
  EXPECT_FLOAT_EQ( 7, coarse->GetDataAt( 1, 0, 0 ) );

  // Without upsampling a finer resolution keeps the spacing.
  const std::unique_ptr<UniformVolume> same( source->GetResampled( 0.5 ) );
  EXPECT_EQ( Index( 9, 5, 1 ), same->GetDims() );
  EXPECT_EQ( Values( *source->GetData() ), Values( *same->GetData() ) );

  // Exact spacing 3 fits 2 steps into size 8 (extent 6) and 1 step into size 4 (extent 3); a zero
  // extent stays 0.
  const std::unique_ptr<UniformVolume> exact( source->GetResampledExact( 3 ) );
  EXPECT_EQ( Index( 3, 2, 1 ), exact->GetDims() );
  EXPECT_EQ( MakePoint( 6, 3, 0 ), exact->GetSize() );
  EXPECT_EQ( nullptr, source->GetResampled( 0 ) );
}

TEST( UniformVolume, ChangeCoordinateSpace )
{
  UniformVolume volume( Index( 3, 3, 3 ), 1, 2, 3 );
  // Row 3 holds the translation, so points multiply the matrix as row vectors; [0][1] adds a
  // shear.
  Matrix4x4<double> matrix = volume.GetIndexToPhysicalMatrix();
  matrix[0][1] = 0.5;
  matrix[3][0] = 7;
  matrix[3][1] = 8;
  matrix[3][2] = 9;
  volume.SetIndexToPhysicalMatrix( matrix );
  volume.SetAlternativeIndexToPhysicalMatrix( 1, matrix );

  volume.ChangeCoordinateSpace( "LPS" ); // no current space: unchanged
  ExpectMatrixNear( matrix, volume.GetIndexToPhysicalMatrix() );

  volume.SetMetaInfo( "SPACE", "RAS" );
  volume.ChangeCoordinateSpace( "RAS" );
  ExpectMatrixNear( matrix, volume.GetIndexToPhysicalMatrix() );

  // RAS to LPS negates columns 0 and 1 in every row, that is the x and y outputs, including the
  // translation row. Alternative matrices get the same change, and SPACE is updated.
  volume.ChangeCoordinateSpace( "LPS" );
  Matrix4x4<double> expected = matrix;
  for ( int r = 0; r < 4; ++r )
    for ( int c = 0; c < 2; ++c )
      expected[r][c] = -matrix[r][c];
  ExpectMatrixNear( expected, volume.GetIndexToPhysicalMatrix() );
  ExpectMatrixNear( expected, volume.GetAlternativeIndexToPhysicalMatrices().at( 1 ) );
  EXPECT_EQ( "LPS", volume.GetMetaInfo( "SPACE" ) );
}

TEST( UniformVolume, ReorientationRoundTrip )
{
  std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 4, 3, 2 ), MakePoint( 1, 2, 3 ) );
  Matrix4x4<double> matrix = volume->GetIndexToPhysicalMatrix();
  matrix[3][0] = 10;
  matrix[3][2] = -4;
  volume->SetIndexToPhysicalMatrix( matrix );
  volume->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );

  const std::unique_ptr<UniformVolume> lps( volume->GetReoriented( "LPS" ) );
  // Every voxel keeps its physical position.
  for ( long long k = 0; k < 2; ++k )
    for ( long long j = 0; j < 3; ++j )
      for ( long long i = 0; i < 4; ++i )
      {
        const FixedVector<3, double> physical = volume->IndexToPhysical( MakePoint( i, j, k ) );
        const FixedVector<3, double> index = lps->PhysicalToIndex( physical );
        // Rounding absorbs floating-point error in the inverse mapping before the indices are
        // used.
        const long long ni = std::lround( index[0] ), nj = std::lround( index[1] ), nk = std::lround( index[2] );
        EXPECT_EQ( volume->GetDataAt( i, j, k ), lps->GetDataAt( ni, nj, nk ) );
      }

  const std::unique_ptr<UniformVolume> ras( lps->GetReoriented( "RAS" ) );
  EXPECT_EQ( Values( *volume->GetData() ), Values( *ras->GetData() ) );
  ExpectMatrixNear( matrix, ras->GetIndexToPhysicalMatrix() );
  EXPECT_EQ( volume->GetDeltas(), ras->GetDeltas() );

  const std::unique_ptr<UniformVolume> asr( volume->GetReoriented( "ASR" ) );
  // ASR takes axes A, S and R of the RAS volume in that order, so deltas (1, 2, 3) become (2, 3,
  // 1).
  EXPECT_EQ( MakePoint( 2, 3, 1 ), asr->GetDeltas() );
  EXPECT_EQ( "RAS", std::string( volume->GetOrientationFromDirections() ) );
  EXPECT_EQ( "ASR", std::string( asr->GetOrientationFromDirections() ) );
}

TEST( UniformVolume, CroppedVolumeKeepsPhysicalPositions )
{
  std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 5, 5, 5 ), MakePoint( 1, 2, 3 ) );
  volume->SetMetaInfo( "SPACE", "LPS" );
  // To is exclusive: 1 to 3 gives 2 voxels on each axis. The new offset is From * deltas = (1, 4,
  // 9).
  volume->SetCropRegion( DataGrid::RegionType( Index( 1, 2, 3 ), Index( 3, 4, 5 ) ) );
  const std::unique_ptr<UniformVolume> cropped( volume->GetCroppedVolume() );
  EXPECT_EQ( Index( 2, 2, 2 ), cropped->GetDims() );
  EXPECT_EQ( volume->GetDataAt( 1, 2, 3 ), cropped->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( MakePoint( 1, 4, 9 ), cropped->GetOffset() );
  EXPECT_EQ( volume->IndexToPhysical( MakePoint( 2, 3, 4 ) ), cropped->IndexToPhysical( MakePoint( 1, 1, 1 ) ) );
  EXPECT_EQ( "LPS", cropped->GetMetaInfo( "SPACE" ) );
}

TEST( UniformVolume, DownsamplingMovesTheMatrix )
{
  std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 5, 4, 1 ), MakePoint( 1, 2, 3 ), vexa::TYPE_FLOAT );
  const std::unique_ptr<UniformVolume> averaged( volume->GetDownsampledAndAveraged( 2 ) );
  // 5 voxels give 3 and 4 give 2; every delta doubles, z included, though there is one plane.
  EXPECT_EQ( Index( 3, 2, 1 ), averaged->GetDims() );
  EXPECT_EQ( MakePoint( 2, 4, 6 ), averaged->GetDeltas() );
  // Voxel 0 averages old voxels 0 and 1 along x and y: its centre is at old index (0.5, 0.5, 0.5).
  EXPECT_EQ( MakePoint( 0.5, 1, 1.5 ), averaged->IndexToPhysical( MakePoint( 0, 0, 0 ) ) );
  // Only plane 0 exists, so the average takes the four voxels (0,0), (1,0), (0,1), (1,1): 0, 1, 10
  // and 11.
  EXPECT_FLOAT_EQ( ( 0 + 1 + 10 + 11 ) / 4.0, averaged->GetDataAt( 0, 0, 0 ) );

  const std::unique_ptr<UniformVolume> plain( volume->GetDownsampled( 2 ) );
  // Plain downsampling keeps every second voxel, so new (1, 1) is old (2, 2) in both position and
  // value.
  EXPECT_EQ( volume->IndexToPhysical( MakePoint( 2, 2, 0 ) ), plain->IndexToPhysical( MakePoint( 1, 1, 0 ) ) );
  EXPECT_EQ( volume->GetDataAt( 2, 2, 0 ), plain->GetDataAt( 1, 1, 0 ) );

  const std::unique_ptr<UniformVolume> isotropic( volume->GetDownsampled( 2, true ) );
  // With the flag, only axes finer than 2 are coarsened: x goes from 1 to 2, while y at 2 and z at
  // 3 stay.
  EXPECT_EQ( MakePoint( 2, 2, 3 ), isotropic->GetDeltas() );
}

TEST( UniformVolume, MirrorMapsTheCropRegion )
{
  std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 10, 3, 2 ), MakePoint( 1, 1, 1 ) );
  volume->SetCropRegion( DataGrid::RegionType( Index( 2, 0, 0 ), Index( 5, 3, 2 ) ) );
  const double first = volume->GetDataAt( 2, 0, 0 ), last = volume->GetDataAt( 4, 0, 0 );
  volume->Mirror( 0 );
  // Mirroring x over 10 voxels sends index i to 9 - i, and the exclusive crop 2 to 5 becomes 10 -
  // 5 to 10 - 2.
  EXPECT_EQ( Index( 5, 0, 0 ), volume->GetCropRegion().From() );
  EXPECT_EQ( Index( 8, 3, 2 ), volume->GetCropRegion().To() );
  EXPECT_EQ( first, volume->GetDataAt( 7, 0, 0 ) );
  EXPECT_EQ( last, volume->GetDataAt( 5, 0, 0 ) );
}

TEST( UniformVolume, OrthoSlices )
{
  std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 4, 3, 5 ), MakePoint( 1, 2, 3 ), vexa::TYPE_FLOAT );
  volume->SetOffset( MakePoint( 10, 20, 30 ) );
  // A slice across axis 1 at index 2 uses the x and z deltas as pixel sizes. Its origin moves 2 *
  // 2 along y from the offset, and its second direction is z.
  const std::unique_ptr<vexa::ScalarImage> slice( volume->GetOrthoSlice( 1, 2 ) );
  EXPECT_EQ( 1, slice->GetPixelSize( 0 ) );
  EXPECT_EQ( 3, slice->GetPixelSize( 1 ) );
  EXPECT_EQ( MakePoint( 10, 24, 30 ), slice->GetImageOrigin() );
  EXPECT_EQ( MakePoint( 0, 0, 1 ), slice->GetImageDirectionY() );

  const std::unique_ptr<vexa::ScalarImage> nearest( volume->GetNearestOrthoSlice( 2, 38.9 ) );
  EXPECT_EQ( 200, nearest->GetPixelData()->ValueAt( 0 ) );

  const std::unique_ptr<vexa::ScalarImage> between( volume->GetOrthoSliceInterp( 2, 37.5 ) );
  // z = 37.5 is grid 2.5 above offset 30 with delta 3, halfway between values 200 and 300.
  EXPECT_FLOAT_EQ( 250, between->GetPixelData()->ValueAt( 0 ) );
  EXPECT_DOUBLE_EQ( 37.5, between->GetImageOrigin()[2] );
}

TEST( UniformVolume, InterleavedSubVolumes )
{
  const std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 2, 2, 5 ), MakePoint( 1, 1, 2 ) );
  // Every second plane from plane 1 keeps planes 1 and 3, so delta 2 * 2 = 4, offset 1 * 2 = 2,
  // and sub-plane 1 is old plane 3 (value 311). Starting from plane 0 keeps planes 0, 2 and 4.
  const std::unique_ptr<UniformVolume> odd( volume->GetInterleavedSubVolume( 2, 2, 1 ) );
  EXPECT_EQ( Index( 2, 2, 2 ), odd->GetDims() );
  EXPECT_EQ( 4, odd->GetDelta( 2 ) );
  EXPECT_EQ( 2, odd->GetOffset()[2] );
  EXPECT_EQ( 311, odd->GetDataAt( 1, 1, 1 ) );
  EXPECT_EQ( Index( 2, 2, 3 ), std::unique_ptr<UniformVolume>( volume->GetInterleavedSubVolume( 2, 2, 0 ) )->GetDims() );

  // The padded form keeps all 5 planes, holds 0 in the planes not chosen, and keeps the original
  // values in planes 1 and 3.
  const std::unique_ptr<UniformVolume> padded( volume->GetInterleavedPaddedSubVolume( 2, 2, 1 ) );
  EXPECT_EQ( Index( 2, 2, 5 ), padded->GetDims() );
  EXPECT_EQ( 0, padded->GetDataAt( 1, 1, 2 ) );
  EXPECT_EQ( 311, padded->GetDataAt( 1, 1, 3 ) );
}

TEST( UniformVolume, CenterOfMassAndPrincipalAxes )
{
  std::unique_ptr<UniformVolume> volume( new UniformVolume( Index( 5, 3, 3 ), 1, 2, 2 ) );
  volume->CreateDataArray( vexa::TYPE_FLOAT, true );
  for ( int i = 0; i < 5; ++i )
    volume->SetDataAt( 1, i, 1, 1 ); // a rod along x
  volume->SetOffset( MakePoint( 1, 1, 1 ) );
  FixedVector<3, double> moment;
  // The rod spans x indices 0 to 4 at j = k = 1; with offset 1, the centre is (1 + 2, 1 + 1 * 2, 1
  // + 1 * 2).
  EXPECT_EQ( MakePoint( 3, 3, 3 ), volume->GetCenterOfMass( moment ) );
  EXPECT_DOUBLE_EQ( 1.2, moment[0] );

  vexa::Matrix3x3<double> directions;
  FixedVector<3, double> center;
  volume->GetPrincipalAxes( directions, center );
  EXPECT_EQ( MakePoint( 3, 3, 3 ), center );
  // The smallest moment of inertia belongs to the rod's own axis.
  EXPECT_NEAR( 1, std::fabs( directions[0][0] ), 1e-12 );
  // A determinant of 1 means the axes form a rotation, not a reflection.
  EXPECT_NEAR( 1, directions.Determinant(), 1e-12 );
}

TEST( UniformVolume, GradientAndHessian )
{
  // v = x^2 + x * y + 3 z in physical coordinates, deltas (1, 2, 0.5).
  std::unique_ptr<UniformVolume> volume( new UniformVolume( Index( 5, 5, 5 ), 1, 2, 0.5 ) );
  volume->CreateDataArray( vexa::TYPE_DOUBLE );
  for ( long long k = 0; k < 5; ++k )
    for ( long long j = 0; j < 5; ++j )
      for ( long long i = 0; i < 5; ++i )
      {
        const double x = i, y = 2.0 * j, z = 0.5 * k;
        volume->SetDataAt( x * x + x * y + 3 * z, i, j, k );
      }
  // At physical (2, 4, 1): dv/dx = 2x + y = 8, dv/dy = x = 2, dv/dz = 3. Central differences are
  // exact for a quadratic.
  const FixedVector<3, double> gradient = volume->GetGradientAt( 2, 2, 2 );
  EXPECT_NEAR( 2 * 2 + 4, gradient[0], 1e-12 );
  EXPECT_NEAR( 2, gradient[1], 1e-12 );
  EXPECT_NEAR( 3, gradient[2], 1e-12 );

  const vexa::Matrix3x3<double> hessian = volume->GetHessianAt( 2, 2, 2 );
  EXPECT_NEAR( 2, hessian[0][0], 1e-12 );
  EXPECT_NEAR( 1, hessian[0][1], 1e-12 );
  EXPECT_NEAR( 0, hessian[1][1], 1e-12 );
  EXPECT_NEAR( 0, hessian[2][2], 1e-12 );
  EXPECT_NEAR( 0, hessian[1][2], 1e-12 );
}

TEST( UniformVolume, ClonesCopyGeometry )
{
  std::unique_ptr<UniformVolume> volume = MakeVolume( Index( 3, 3, 3 ), MakePoint( 1, 2, 3 ) );
  volume->SetOffset( MakePoint( 1, 1, 1 ) );
  volume->SetMetaInfo( "SPACE", "LPS" );
  volume->SetCropRegion( DataGrid::RegionType( Index( 1, 1, 1 ), Index( 2, 2, 2 ) ) );
  // The default clone copies the data and false shares it, while the grid clone has none. The
  // write of -5 below tells the first two apart.
  const std::unique_ptr<UniformVolume> copy( volume->CloneVirtual() );
  const std::unique_ptr<UniformVolume> shared( volume->CloneVirtual( false ) );
  const std::unique_ptr<UniformVolume> grid( volume->CloneGridVirtual() );
  volume->SetDataAt( -5, 0, 0, 0 );
  EXPECT_EQ( 0, copy->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( -5, shared->GetDataAt( 0, 0, 0 ) );
  EXPECT_FALSE( grid->GetData() );
  for ( const UniformVolume* clone : { copy.get(), shared.get(), grid.get() } )
  {
    EXPECT_EQ( MakePoint( 1, 2, 3 ), clone->GetDeltas() );
    EXPECT_EQ( MakePoint( 1, 1, 1 ), clone->GetOffset() );
    EXPECT_EQ( Index( 1, 1, 1 ), clone->GetCropRegion().From() );
    EXPECT_EQ( "LPS", clone->GetMetaInfo( "SPACE" ) );
  }
}

TEST( UniformVolume, AbsurdSizesAreRefused )
{
  // Dims whose product does not fit: no array, no resampling.
  const UniformVolume huge( Index( 1LL << 40, 1LL << 40, 1LL << 40 ), 1, 1, 1 );
  EXPECT_EQ( std::numeric_limits<size_t>::max(), huge.GetNumberOfPixels() );
  const std::unique_ptr<UniformVolume> source = MakeVolume( Index( 3, 3, 3 ), MakePoint( 1, 1, 1 ) );
  // Resolution 1e-300 would need absurdly many voxels, and NaN gives no size, so both calls return
  // null.
  EXPECT_EQ( nullptr, source->GetResampled( 1e-300, true ) );
  EXPECT_EQ( nullptr, source->GetResampledExact( NAN ) );

  const UniformVolume negative( Index( -4, 3, 3 ), 1, 1, 1 );
  EXPECT_EQ( 0u, negative.GetNumberOfPixels() );
}

TEST( UniformVolume, VolumeWithoutDataIsSafe )
{
  // No data array is created. Each call below must return null or false, or change nothing; the
  // crop region stays whole, and principal axes come back as the identity.
  UniformVolume empty( Index( 4, 4, 4 ), 1, 1, 1 );
  EXPECT_EQ( nullptr, empty.GetOrthoSlice( 2, 1 ) );
  EXPECT_EQ( nullptr, empty.GetOrthoSliceInterp( 2, 1.5 ) );
  EXPECT_FALSE( empty.GetRegionData( empty.GetWholeImageRegion() ) );
  empty.AutoCrop( 0 );
  empty.FillCropBackground( 0 );
  empty.Mirror( 1 );
  EXPECT_EQ( Index( 4, 4, 4 ), empty.GetCropRegion().To() );
  double value;
  EXPECT_FALSE(
    empty.TrilinearInterpolation( value, 0, 0, 0, MakePoint( 0, 0, 0 ), MakePoint( 0, 0, 0 ), MakePoint( 1, 1, 1 ) ) );
  vexa::Matrix3x3<double> directions;
  FixedVector<3, double> center;
  empty.GetPrincipalAxes( directions, center );
  EXPECT_EQ( 1, directions[1][1] );
  EXPECT_FALSE( UniformVolume( Index( 2, 2, 2 ), 1, 1, 1 ).Resample( empty ) );
  const std::unique_ptr<UniformVolume> reoriented( empty.GetReoriented( "LPS" ) );
  EXPECT_FALSE( reoriented->GetData() );
}

TEST( UniformVolume, LabelResamplingOntoAMuchCoarserGrid )
{
  // About 2000 x 1500 source voxels overlap each target voxel: the vote table does not reserve room for all.
  std::unique_ptr<UniformVolume> source( new UniformVolume( Index( 4000, 3000, 1 ), 1, 1, 1 ) );
  source->CreateDataArray( vexa::TYPE_USHORT );
  source->GetData()->SetDataClass( vexa::DATACLASS_LABEL );
  source->GetData()->Fill( 500 );
  for ( long long i = 0; i < 3000; ++i )
    source->SetDataAt( 600 + i % 7, i, i, 0 );
  // Each target voxel spans about half the source on each axis. The 3000 diagonal voxels spread
  // over labels 600 to 606 are far outnumbered by label 500.
  const UniformVolume target( Index( 2, 2, 1 ), 3999, 2999, 1 );
  const TypedArray::SmartPtr result = target.Resample( *source );
  EXPECT_EQ( std::vector<double>( { 500, 500, 500, 500 } ), Values( *result ) );
}
