// Any bytes as a transformation file, mapped through a chain.
#include "FuzzInput.h"
#include "XformChainFuzz.h"

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  vexa_fuzz::MapPointsThroughFile( vexa_fuzz::WritePlain( "input.xform", data, size ) );
  return 0;
}
