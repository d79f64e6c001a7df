// Reading speed of ITK text transform files: MB/s of file text for a
// BSplineTransform of 40x40x40 and 100x100x100 control points (3 coefficients
// each, 17 significant digits as ITK prints doubles), plain and gzip, read as
// the dispatch reads them (ITKTransformFileIO::Read). The files are written
// into a temporary directory. Configure with -DVEXA_R_FLAGS=ON for the
// figures of the installed package.
#include "io/ITKTransformFileIO.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace
{

// The files, written on first use and removed at exit.
class Files
{
public:
  ~Files()
  {
    if ( !this->m_Directory.empty() )
      std::filesystem::remove_all( this->m_Directory );
  }

  // Path to read and size of the file's text.
  std::pair<std::string, size_t> Get( const int dims, const bool gzip )
  {
    const auto key = std::make_pair( dims, gzip );
    auto found = this->m_Files.find( key );
    if ( found == this->m_Files.end() )
      found = this->m_Files.emplace( key, this->Write( dims, gzip ) ).first;
    return found->second;
  }

private:
  std::pair<std::string, size_t> Write( const int dims, const bool gzip )
  {
    if ( this->m_Directory.empty() )
    {
      char pattern[] = "/tmp/vexa-bench-XXXXXX";
      this->m_Directory = mkdtemp( pattern );
    }
    // Smooth displacements of a few millimetres with all their digits, as
    // registration results carry them.
    std::string text = "#Insight Transform File V1.0\n#Transform 0\nTransform: BSplineTransform_double_3_3\nParameters:";
    const size_t count = 3 * static_cast<size_t>( dims ) * dims * dims;
    char number[40];
    for ( size_t n = 0; n < count; ++n )
    {
      std::snprintf( number, sizeof( number ), " %.17g", 3.0 * std::sin( 0.37 * n ) + 1.5 * std::cos( 0.011 * n ) );
      text += number;
    }
    text += "\nFixedParameters: " + std::to_string( dims ) + " " + std::to_string( dims ) + " " + std::to_string( dims ) +
            " -30.5 -40.25 -20 5 5 5 1 0 0 0 1 0 0 0 1\n";

    const std::string path = this->m_Directory + "/bspline-" + std::to_string( dims ) + ( gzip ? ".tfm.gz" : ".tfm" );
    if ( gzip )
    {
      gzFile file = gzopen( path.c_str(), "wb" );
      gzwrite( file, text.data(), static_cast<unsigned>( text.size() ) );
      gzclose( file );
    }
    else
    {
      std::ofstream( path, std::ios::binary ).write( text.data(), static_cast<std::streamsize>( text.size() ) );
    }
    return std::make_pair( path, text.size() );
  }

  std::string m_Directory;

  std::map<std::pair<int, bool>, std::pair<std::string, size_t>> m_Files;
};

Files TheFiles;

void
ITKTextReadBSpline( benchmark::State& state )
{
  const auto file = TheFiles.Get( static_cast<int>( state.range( 0 ) ), state.range( 1 ) != 0 );
  for ( auto _ : state )
  {
    const auto sequence = vexa::ITKTransformFileIO::Read( file.first );
    if ( sequence.size() != 1 )
    {
      state.SkipWithError( "the file did not read" );
      break;
    }
    benchmark::DoNotOptimize( sequence.front().GetConstPtr() );
  }
  state.SetBytesProcessed( static_cast<int64_t>( state.iterations() * file.second ) );
  state.counters["text_MB"] = static_cast<double>( file.second ) / 1e6;
}

} // namespace

BENCHMARK( ITKTextReadBSpline )
  ->ArgNames( { "dims", "gzip" } )
  ->ArgsProduct( { { 40, 100 }, { 0, 1 } } )
  ->Unit( benchmark::kMillisecond );
