// Any bytes, gzip-compressed, as a transformation file mapped through a
// chain: the compressed path of identification and of the archive reader.
#include "FuzzInput.h"
#include "XformChainFuzz.h"

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  vexa_fuzz::MapPointsThroughFile( vexa_fuzz::WriteGzip( "input.xform.gz", data, size ) );
  return 0;
}
