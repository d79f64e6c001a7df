// Reading speed of elastix parameter files: MB/s of parameter text for a
// B-spline of 60x60x60 control points (648,000 parameters, as registrations
// write them with up to 17 significant digits), parsed into its entries and
// numbers (ElastixParameterFile) and read whole into its transformation
// (ElastixXformIO::Read), plain and gzip. The files are written into a
// temporary directory. Configure with -DVEXA_R_FLAGS=ON for the figures of
// the installed package.
#include "io/ElastixParameterFile.h"
#include "io/ElastixXformIO.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

const int GridSize = 60;

// The text of the file: a B-spline with smooth coefficients at full precision.
std::string
ParameterText()
{
  const size_t count = 3 * GridSize * GridSize * GridSize;
  std::string text = "(Transform \"BSplineTransform\")\n(NumberOfParameters " + std::to_string( count ) +
                     ")\n(InitialTransformParameterFileName \"NoInitialTransform\")\n(GridSize 60 60 60)\n"
                     "(GridIndex 0 0 0)\n(GridSpacing 4 4 4)\n(GridOrigin -10 -10 -10)\n"
                     "(GridDirection 1 0 0 0 1 0 0 0 1)\n(BSplineTransformSplineOrder 3)\n(TransformParameters";
  char number[32];
  for ( size_t i = 0; i < count; ++i )
  {
    std::snprintf( number, sizeof( number ), " %.17g", 2.5 * std::sin( 0.37 * i ) * std::cos( 0.011 * i ) );
    text += number;
  }
  return text + ")\n";
}

// The files, written on first use and removed at exit.
class Files
{
public:
  Files()
  {
    char pattern[] = "/tmp/vexa-bench-XXXXXX";
    this->m_Directory = mkdtemp( pattern );
    const std::string text = ParameterText();
    this->m_Bytes = text.size();
    std::FILE* plain = std::fopen( this->Path( false ).c_str(), "wb" );
    std::fwrite( text.data(), 1, text.size(), plain );
    std::fclose( plain );
    gzFile gzip = gzopen( this->Path( true ).c_str(), "wb" );
    gzwrite( gzip, text.data(), static_cast<unsigned>( text.size() ) );
    gzclose( gzip );
  }

  ~Files() { std::filesystem::remove_all( this->m_Directory ); }

  std::string Path( const bool gzip ) const { return this->m_Directory + ( gzip ? "/bspline.txt.gz" : "/bspline.txt" ); }

  size_t Bytes() const { return this->m_Bytes; }

private:
  std::string m_Directory;
  size_t m_Bytes;
};

const Files&
TheFiles()
{
  static const Files files;
  return files;
}

void
SetRates( benchmark::State& state )
{
  state.SetBytesProcessed( static_cast<int64_t>( state.iterations() * TheFiles().Bytes() ) );
  state.counters["text_MB"] = static_cast<double>( TheFiles().Bytes() ) / 1e6;
}

// The entries and the parameters as numbers.
void
ElastixParameterFileParse( benchmark::State& state )
{
  const std::string path = TheFiles().Path( state.range( 0 ) != 0 );
  for ( auto _ : state )
  {
    const vexa::ElastixParameterFile file = vexa::ElastixParameterFile::Read( path );
    benchmark::DoNotOptimize( file.GetNumbers( "TransformParameters" ).back() );
  }
  SetRates( state );
}

// The transformation, as the chain reads it.
void
ElastixXformIORead( benchmark::State& state )
{
  const std::string path = TheFiles().Path( state.range( 0 ) != 0 );
  for ( auto _ : state )
    benchmark::DoNotOptimize( vexa::ElastixXformIO::Read( path ).size() );
  SetRates( state );
}

} // namespace

BENCHMARK( ElastixParameterFileParse )->ArgName( "gzip" )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
BENCHMARK( ElastixXformIORead )->ArgName( "gzip" )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
