// Displacement fields of 256³ voxels (float, as ANTs and transformix write
// them), spacing 1 mm, rotated about an oblique axis, with smooth
// displacements of a few millimetres:
// - forward mapping of random points in the grid and the numeric inverse at
//   accuracy 1e-6 (prepared as the chain prepares it), on 1 and 2 threads
//   (each thread maps its own copy of the points; time_per_point is per
//   thread, items_per_second the total);
// - reading the field from an uncompressed NIfTI file (written once into
//   the temporary directory): bytes_per_second of the field, and
//   peak_rss_ratio, the process's peak resident memory after the read over
//   the field's size (what the read itself costs shows when this runs first
//   and alone: --benchmark_filter=Read).
//
// Compare with OrientedBSplineXformBench. The figures that matter are those
// of the installed package: configure with -DVEXA_R_FLAGS=ON (R's own
// compiler flags) as well as with a build type.
#include "XformBenchLoops.h"

#include "base/DisplacementFieldXform.h"
#include "io/XformIO.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace
{

using vexa::bench::Point;

const int Size = 256;
const double Origin[3] = { -120.3, -130.7, -110.1 };

using vexa::bench::ObliqueDirection;

// Component r of the displacement of voxel (i, j, k).
float
Displacement( const int i, const int j, const int k, const int r )
{
  return static_cast<float>( 3 * std::sin( 0.05 * ( r == 0 ? j : i ) + 0.3 * r ) * std::cos( 0.04 * ( r == 2 ? j : k ) ) );
}

const vexa::DisplacementFieldXform&
Field()
{
  static const vexa::DisplacementFieldXform field = []
  {
    std::vector<float> values;
    values.reserve( size_t( 3 ) * Size * Size * Size );
    for ( int k = 0; k < Size; ++k )
      for ( int j = 0; j < Size; ++j )
        for ( int i = 0; i < Size; ++i )
          for ( int r = 0; r < 3; ++r )
            values.push_back( Displacement( i, j, k, r ) );
    return vexa::DisplacementFieldXform( vexa::FixedVector<3, int>::Filled( Size ), Point( Origin ), Point::Filled( 1.0 ),
                                         ObliqueDirection(), std::move( values ) );
  }();
  // Prepared once, before threads use it.
  static const bool prepared = ( field.PrepareInverse(), true );
  (void)prepared;
  return field;
}

// Physical points spread uniformly over the grid (indices 2 to 253).
std::vector<Point>
RandomGridPoints( const size_t count )
{
  const vexa::Matrix3x3<double> direction = ObliqueDirection();
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> index( 2.0, Size - 3.0 );
  std::vector<Point> points( count );
  for ( Point& p : points )
  {
    const double g[3] = { index( random ), index( random ), index( random ) };
    for ( int r = 0; r < 3; ++r )
      p[r] = Origin[r] + direction[r][0] * g[0] + direction[r][1] * g[1] + direction[r][2] * g[2];
  }
  return points;
}

void
DisplacementFieldXformApply( benchmark::State& state )
{
  vexa::bench::ApplyLoop( state, Field(), RandomGridPoints( 4096 ) );
}

void
DisplacementFieldXformApplyInverse( benchmark::State& state )
{
  const vexa::DisplacementFieldXform& field = Field();
  std::vector<Point> targets = RandomGridPoints( 4096 );
  for ( Point& t : targets )
    t = field.Apply( t );
  vexa::bench::ApplyInverseLoop( state, field, targets, 1e-6 );
}

// The field as a NIfTI-1 file (5D vector image, float, planar), written
// plane by plane without holding it.
std::string
FieldFile()
{
  static const std::string path = []
  {
    const char* directory = std::getenv( "TMPDIR" );
    const std::string name = std::string( directory ? directory : "/tmp" ) + "/vexar-bench-field.nii";
    FILE* file = std::fopen( name.c_str(), "wb" );
    unsigned char header[352] = {};
    const int32_t headerSize = 348;
    std::memcpy( header, &headerSize, 4 );
    const int16_t dims[8] = { 5, Size, Size, Size, 1, 3, 1, 1 };
    std::memcpy( header + 40, dims, sizeof( dims ) );
    const int16_t intent = 1007, datatype = 16, bitpix = 32;
    std::memcpy( header + 68, &intent, 2 );
    std::memcpy( header + 70, &datatype, 2 );
    std::memcpy( header + 72, &bitpix, 2 );
    const float pixdim[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    std::memcpy( header + 76, pixdim, sizeof( pixdim ) );
    const float offset = 352;
    std::memcpy( header + 108, &offset, 4 );
    std::memcpy( header + 344, "n+1", 4 );
    std::fwrite( header, 1, sizeof( header ), file );
    std::vector<float> row( Size );
    for ( int r = 0; r < 3; ++r )
      for ( int k = 0; k < Size; ++k )
        for ( int j = 0; j < Size; ++j )
        {
          for ( int i = 0; i < Size; ++i )
            row[i] = Displacement( i, j, k, r );
          std::fwrite( row.data(), sizeof( float ), row.size(), file );
        }
    std::fclose( file );
    return name;
  }();
  return path;
}

void
DisplacementFieldXformRead( benchmark::State& state )
{
  const std::string path = FieldFile();
  const double bytes = 3.0 * sizeof( float ) * Size * Size * Size;
  for ( auto _ : state )
  {
    const vexa::Xform::SmartConstPtr field = vexa::XformIO::Read( path );
    benchmark::DoNotOptimize( field.GetConstPtr() );
  }
  state.SetBytesProcessed( static_cast<int64_t>( bytes * state.iterations() ) );
#ifndef _WIN32
  struct rusage usage;
  getrusage( RUSAGE_SELF, &usage );
  // ru_maxrss is in kilobytes on Linux.
  state.counters["peak_rss_ratio"] = 1024.0 * usage.ru_maxrss / bytes;
#endif
}

} // namespace

BENCHMARK( DisplacementFieldXformRead )->Unit( benchmark::kMillisecond )->Iterations( 3 );
BENCHMARK( DisplacementFieldXformApply )->ThreadRange( 1, 2 )->UseRealTime();
BENCHMARK( DisplacementFieldXformApplyInverse )->ThreadRange( 1, 2 )->UseRealTime();
