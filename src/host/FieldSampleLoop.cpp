/*
 * Samples a chain on a grid into a displacement field, and writes that field or returns it.
 * SampleAs allocates the field, then walks the grid one slab at a time, filling three coordinate
 * columns with the slab's world positions and setting m_SlabFirst. PointLoop::Run then hands
 * blocks of those points to MapPoints on its threads, which maps them in place and stores each
 * displacement at the point's grid index. The constructor's single or double pointer picks the
 * precision, and m_Unmapped sums unmapped points across threads. WriteField turns R's grid into
 * core types, samples, and hands the field to the named writer; GridOfImage returns an image
 * header's grid in that same layout.
 */
#include "host/FieldSampleLoop.h"

#include "host/ProgressBar.h"
#include "io/ImageGrid.h"
#include "io/XformWriter.h"

#include "system/Memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace vexar
{

// Exactly one of the two value pointers is set; MapPoints tests m_Single to pick the precision.
FieldSampleLoop::FieldSampleLoop( const vexa::PointMapper& mapper, float* const values )
  : PointLoop( mapper ),
    m_Single( values ),
    m_Double( nullptr )
{
}

FieldSampleLoop::FieldSampleLoop( const vexa::PointMapper& mapper, double* const values )
  : PointLoop( mapper ),
    m_Single( nullptr ),
    m_Double( values )
{
}

template<class T>
size_t
FieldSampleLoop::StoreDisplacements( T* const values, const vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows,
                                     const R_xlen_t first, const int count ) const
{
  size_t unmapped = 0;
  for ( int i = 0; i < count; ++i )
  {
    // rows, when given, lists the block's slab rows in PointLoop's order; otherwise the block is
    // the consecutive rows from first.
    const R_xlen_t row = rows ? static_cast<R_xlen_t>( rows[i] ) : first + i;
    // The field holds x, y, z per grid point: slab row 5 of the slab starting at grid index
    // 1048576 writes values 3145743 to 3145745.
    T* u = values + 3 * ( this->m_SlabFirst + row );
    // A point the chain cannot map comes back NA in every coordinate.
    const bool mapped = !std::isnan( points[i][0] );
    unmapped += !mapped;
    for ( int c = 0; c < 3; ++c )
      u[c] = mapped ? static_cast<T>( points[i][c] - this->m_Slab[c][row] ) : T( 0 );
  }
  return unmapped;
}

size_t
FieldSampleLoop::MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, const R_xlen_t first,
                            const int count ) const
{
  // Each point is replaced by its image in place.
  this->m_Mapper.Map( points, static_cast<size_t>( count ) );
  this->m_Unmapped += this->m_Single ? this->StoreDisplacements( this->m_Single, points, rows, first, count )
                                     : this->StoreDisplacements( this->m_Double, points, rows, first, count );
  // The mapper is built without the affine fallback, so no fallbacks are reported.
  return 0;
}

template<class T>
vexa::Xform::SmartConstPtr
FieldSampleLoop::SampleAs( const vexa::XformList& chain, const vexa::DisplacementFieldXform::IndexType& dims,
                           const vexa::Xform::SpaceVectorType& origin, const vexa::Xform::SpaceVectorType& spacing,
                           const vexa::Matrix3x3<double>& direction, const double accuracy, const int threads,
                           const bool progress, size_t& unmapped )
{
  // Both buffers are zero-filled on allocation: readied first, they fault
  // once per 2 MB rather than once per 4 kB.
  std::vector<T> values;
  // CheckGrid refuses a bad grid before anything is allocated and gives the number of values,
  // three per grid point, which total divides back.
  vexa::Memory::ResizeForWrite( values, vexa::DisplacementFieldXform::CheckGrid( dims, origin, spacing, direction, sizeof( T ) ) );
  const R_xlen_t total = static_cast<R_xlen_t>( values.size() / 3 );
  // A grid smaller than SlabRows gets columns of its own size only.
  const R_xlen_t slabRows = std::min( total, SlabRows );
  std::vector<double> columns;
  vexa::Memory::ResizeForWrite( columns, 3 * static_cast<size_t>( slabRows ) );

  // Neither affine-only nor with fallback; an unmapped point comes back NA, which
  // StoreDisplacements detects.
  const vexa::PointMapper mapper( chain, accuracy, false, false, R_NaReal );
  FieldSampleLoop loop( mapper, values.data() );
  for ( int c = 0; c < 3; ++c )
    loop.m_Slab[c] = columns.data() + c * slabRows;
  const PointLoop::OutColumns unused{ nullptr, nullptr, nullptr };

  ProgressBar bar( static_cast<double>( total ), progress && total > 0 );
  const auto start = std::chrono::steady_clock::now();
  const R_xlen_t planeSize = static_cast<R_xlen_t>( dims[0] ) * dims[1];
  // A grid of zero points skips the loop and yields an empty field.
  for ( R_xlen_t first = 0; first < total; first += slabRows )
  {
    const R_xlen_t n = std::min( slabRows, total - first );
    for ( R_xlen_t row = 0; row < n; ++row )
    {
      const R_xlen_t index = first + row;
      // Index to voxel, i fastest: with dims 4 x 3 x 2, planeSize is 12, and index 17 gives i = 1,
      // j = 5 / 4 = 1, k = 1.
      const double g[3] = { static_cast<double>( index % dims[0] ), static_cast<double>( ( index % planeSize ) / dims[0] ),
                            static_cast<double>( index / planeSize ) };
      for ( int r = 0; r < 3; ++r )
      {
        double position = origin[r];
        for ( int a = 0; a < 3; ++a )
          position += direction[r][a] * spacing[a] * g[a];
        columns[r * slabRows + row] = position;
      }
    }
    // Set before Run, since StoreDisplacements adds it to each slab row to find the grid index.
    loop.m_SlabFirst = first;
    // Run's own progress bar is off; the bar above covers the whole grid.
    loop.Run( loop.m_Slab, unused, n, threads, false );
    bar.Update( static_cast<double>( first + n ),
                std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count() );
  }
  bar.Done();

  unmapped = loop.m_Unmapped;
  // The values are moved into the field, not held twice.
  return vexa::Xform::SmartConstPtr( new vexa::DisplacementFieldXform( dims, origin, spacing, direction, std::move( values ) ) );
}

vexa::Xform::SmartConstPtr
FieldSampleLoop::Sample( const vexa::XformList& chain, const vexa::DisplacementFieldXform::IndexType& dims,
                         const vexa::Xform::SpaceVectorType& origin, const vexa::Xform::SpaceVectorType& spacing,
                         const vexa::Matrix3x3<double>& direction, const bool singlePrecision, const double accuracy,
                         const int threads, const bool progress, size_t& unmapped )
{
  return singlePrecision ? SampleAs<float>( chain, dims, origin, spacing, direction, accuracy, threads, progress, unmapped )
                         : SampleAs<double>( chain, dims, origin, spacing, direction, accuracy, threads, progress, unmapped );
}

SEXP
FieldSampleLoop::WriteField( const vexa::XformList& chain, const std::string& path, const std::string& format, SEXP size,
                             SEXP origin, SEXP spacing, SEXP direction, const bool singlePrecision, const double accuracy,
                             const int threads, const bool progress )
{
  const vexa::XformWriter& writer = vexa::XformWriter::Find( format );
  // Checked before any sampling, so a format without a grid fails at once.
  if ( !writer.IsFieldImage() )
    throw vexa::Exception( "the format \"" + format + "\" is not an image format: it takes no grid" );
  const Rcpp::IntegerVector sizes( size );
  const Rcpp::NumericVector origins( origin ), spacings( spacing ), directions( direction );
  if ( sizes.size() != 3 || origins.size() != 3 || spacings.size() != 3 || directions.size() != 9 )
    Rcpp::stop( "the grid needs 3 sizes, 3 origin coordinates, 3 spacings and a 3 x 3 direction matrix" );
  vexa::DisplacementFieldXform::IndexType dims;
  vexa::Xform::SpaceVectorType gridOrigin, gridSpacing;
  vexa::Matrix3x3<double> gridDirection;
  for ( int r = 0; r < 3; ++r )
  {
    dims[r] = sizes[r];
    gridOrigin[r] = origins[r];
    gridSpacing[r] = spacings[r];
    for ( int c = 0; c < 3; ++c )
      gridDirection[r][c] = directions[r + 3 * c];
  }
  writer.StoreGrid( dims, gridOrigin, gridSpacing, gridDirection );
  size_t unmapped = 0;
  vexa::XformList field;
  field.Add(
    Sample( chain, dims, gridOrigin, gridSpacing, gridDirection, singlePrecision, accuracy, threads, progress, unmapped ) );
  writer.Write( field, path );
  // A double holds counts beyond R's integer range.
  return Rf_ScalarReal( static_cast<double>( unmapped ) );
}

SEXP
FieldSampleLoop::GridOfImage( const std::string& path )
{
  const vexa::ImageGrid grid = vexa::ImageGrid::Read( path );
  Rcpp::NumericVector origin( 3 ), spacing( 3 );
  Rcpp::IntegerVector size( 3 );
  Rcpp::NumericMatrix direction( 3, 3 );
  for ( int r = 0; r < 3; ++r )
  {
    origin[r] = grid.m_Origin[r];
    spacing[r] = grid.m_Spacing[r];
    size[r] = grid.m_Dims[r];
    for ( int c = 0; c < 3; ++c )
      direction( r, c ) = grid.m_Direction[r][c];
  }
  return Rcpp::List::create( Rcpp::Named( "origin" ) = origin, Rcpp::Named( "spacing" ) = spacing, Rcpp::Named( "size" ) = size,
                             Rcpp::Named( "direction" ) = direction );
}

} // namespace vexar
