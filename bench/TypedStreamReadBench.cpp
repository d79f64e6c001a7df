// Reading speed of deformation archives: MB/s of archive text (uncompressed)
// for a 40x40x40 and a 100x100x100 control point grid, plain and gzip, with
// the writer's 10 significant digits per double and with 17 (every double
// exactly), read as the transformation reader does (ClassStreamInput::Get),
// on 1 and 2 threads (the coefficients are parsed on the pool with 2); and
// zlib's own inflate of the same gzip archives (gzread in reads of 4 MiB into
// one buffer), the speed that the gzip read is measured against.
// The archives are written by the package's writer into a temporary
// directory. Configure with -DVEXA_R_FLAGS=ON for the figures of the
// installed package.
#include "base/AffineXform.h"
#include "base/SplineWarpXform.h"
#include "io/ClassStreamInput.h"
#include "io/ClassStreamOutput.h"
#include "system/ReadThreads.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using Point = vexa::SplineWarpXform::SpaceVectorType;

// The package's writer with a chosen number of significant digits per double.
class DigitsOutput : public vexa::ClassStreamOutput
{
public:
  DigitsOutput( const std::string& path, const Mode mode, const int digits )
    : vexa::ClassStreamOutput( path, mode )
  {
    this->m_PrecisionDouble = digits;
  }
};

// The archives, written on first use and removed at exit.
class Archives
{
public:
  ~Archives()
  {
    if ( !this->m_Directory.empty() )
      std::filesystem::remove_all( this->m_Directory );
  }

  // Path to read and size of the archive's text.
  std::pair<std::string, size_t> Get( const int dims, const bool gzip, const int digits )
  {
    const auto key = std::make_tuple( dims, gzip, digits );
    auto found = this->m_Archives.find( key );
    if ( found == this->m_Archives.end() )
      found = this->m_Archives.emplace( key, this->Write( dims, gzip, digits ) ).first;
    return found->second;
  }

private:
  std::pair<std::string, size_t> Write( const int dims, const bool gzip, const int digits )
  {
    if ( this->m_Directory.empty() )
    {
      char pattern[] = "/tmp/vexa-bench-XXXXXX";
      this->m_Directory = mkdtemp( pattern );
    }

    // A deformation with an initial affine transformation and smooth
    // displacements, so that coefficients carry all their digits as in
    // registration results.
    vexa::AffineXform initial;
    const double parameters[15] = { 3.2, -1.7, 5.1, 4, -3, 7, 1.05, 0.97, 1.02, 0.01, -0.02, 0.015, 90, 110, 80 };
    for ( int i = 0; i < 15; ++i )
      initial.SetParameter( i, parameters[i] );
    const vexa::WarpXform::IndexType gridDims = vexa::WarpXform::IndexType::Filled( dims );
    vexa::SmartPointer<vexa::Vector<double>> noParameters;
    vexa::SplineWarpXform warp( Point::Filled( 2.5 * ( dims - 3 ) ), gridDims, noParameters, &initial );
    for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
    {
      Point q = warp.GetShiftedControlPointPositionByOffset( n );
      q[0] += 2.5 * std::sin( 0.37 * n );
      q[1] += 1.5 * std::cos( 0.23 * n );
      q[2] -= 2.0 * std::sin( 0.11 * n + 1 );
      warp.SetShiftedControlPointPositionByOffset( q, n );
    }

    const std::string suffix = std::to_string( dims ) + "-" + std::to_string( digits );
    const std::string path = this->m_Directory + ( gzip ? "/gzip-" : "/plain-" ) + suffix;
    {
      DigitsOutput stream( path, gzip ? vexa::ClassStreamOutput::WRITE_GZIP : vexa::ClassStreamOutput::WRITE_PLAIN, digits );
      stream << static_cast<const vexa::WarpXform*>( &warp );
    }

    // The text size is that of the plain archive of the same grid.
    const std::string plain = this->m_Directory + "/plain-" + suffix;
    const size_t size = gzip ? this->Get( dims, false, digits ).second : std::filesystem::file_size( plain );
    return std::make_pair( path, size );
  }

  std::string m_Directory;

  std::map<std::tuple<int, bool, int>, std::pair<std::string, size_t>> m_Archives;
};

Archives TheArchives;

void
TypedStreamReadDeformation( benchmark::State& state )
{
  const auto archive =
    TheArchives.Get( static_cast<int>( state.range( 0 ) ), state.range( 1 ) != 0, static_cast<int>( state.range( 2 ) ) );
  const vexa::ReadThreads threads( static_cast<int>( state.range( 3 ) ) );
  for ( auto _ : state )
  {
    vexa::ClassStreamInput stream( archive.first );
    vexa::WarpXform* warp = nullptr;
    stream.Get( warp );
    if ( !warp )
    {
      state.SkipWithError( "the archive did not read" );
      break;
    }
    benchmark::DoNotOptimize( warp->GetParameter( 0 ) );
    delete warp;
  }
  state.SetBytesProcessed( static_cast<int64_t>( state.iterations() * archive.second ) );
  state.counters["archive_MB"] = static_cast<double>( archive.second ) / 1e6;
}

void
ZlibInflate( benchmark::State& state )
{
  const auto archive = TheArchives.Get( static_cast<int>( state.range( 0 ) ), true, static_cast<int>( state.range( 1 ) ) );
  // The writer names a gzip archive with its suffix.
  const std::string path = std::filesystem::exists( archive.first ) ? archive.first : archive.first + ".gz";
  std::vector<char> buffer( size_t( 1 ) << 22 );
  for ( auto _ : state )
  {
    gzFile file = gzopen( path.c_str(), "rb" );
    if ( !file )
    {
      state.SkipWithError( "the archive did not open" );
      break;
    }
    gzbuffer( file, 1 << 17 );
    while ( gzread( file, buffer.data(), static_cast<unsigned>( buffer.size() ) ) > 0 )
      ;
    gzclose( file );
  }
  state.SetBytesProcessed( static_cast<int64_t>( state.iterations() * archive.second ) );
}

} // namespace

BENCHMARK( ZlibInflate )
  ->ArgNames( { "dims", "digits" } )
  ->ArgsProduct( { { 40, 100 }, { 10, 17 } } )
  ->Unit( benchmark::kMillisecond );

// Elapsed time: the calling thread waits while the pool parses.
BENCHMARK( TypedStreamReadDeformation )
  ->ArgNames( { "dims", "gzip", "digits", "threads" } )
  ->ArgsProduct( { { 40, 100 }, { 0, 1 }, { 10, 17 }, { 1, 2 } } )
  ->UseRealTime()
  ->Unit( benchmark::kMillisecond );
