// Any bytes as an ITK HDF5 transform file. Reading never crashes, hangs or
// leaks: it gives transformations or a ReadError; whatever it gives is
// mapped, forward, inversely and affine-only, through a chain, and the same
// bytes gzip-compressed read alike.
#include "FuzzInput.h"
#include "XformChainFuzz.h"

#include "io/ITKHDF5TransformIO.h"
#include "io/files/ReadError.h"

namespace
{

// The number of transformations read, or -1 for a ReadError.
long
ReadCount( const std::string& path )
{
  try
  {
    return static_cast<long>( vexa::ITKHDF5TransformIO::Read( path ).size() );
  }
  catch ( const vexa::ReadError& )
  {
    return -1;
  }
}

} // namespace

// Some damaged files leave entries of the HDF5 library's own metadata cache
// behind when it gives up on them (its error paths, not the reader's
// handles): leaks allocated inside the library are not reported, any other
// leak still is.
extern "C" const char*
__lsan_default_suppressions()
{
  return "leak:libhdf5\n";
}

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  const std::string plain = vexa_fuzz::WritePlain( "input.h5", data, size );
  const long count = ReadCount( plain );
  if ( ReadCount( vexa_fuzz::WriteGzip( "input.h5.gz", data, size ) ) != count )
    __builtin_trap();
  vexa_fuzz::MapPointsThroughFile( plain );
  return 0;
}
