// Any bytes as a typedstream archive, walked by a script that the first
// byte selects: section searches forward and from the start, key reads of
// every value type, leaving and rewinding sections.
#include "FuzzInput.h"

#include "io/typedstream/TypedStreamInput.h"

#include <cstdlib>

namespace
{

const char* const Names[] = { "registration", "affine_xform", "spline_warp", "polynomial_xform", "a",     "xlate",
                              "coefficients", "active",       "dims",        "reference_study",  "source" };
// Eleven names, the same count as the switch's cases (0 to 9 plus default), though each is taken
// modulo separately.
const int NumberOfNames = sizeof( Names ) / sizeof( Names[0] );

} // namespace

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  // With no bytes there is no script byte to read.
  if ( !size )
    return 0;
  unsigned script = data[0];
  // The archive is everything after the script byte.
  vexa::TypedStreamInput stream( vexa_fuzz::WritePlain( "input.archive", data + 1, size - 1 ) );
  if ( !stream.IsValid() )
    return 0;

  // The counts asked for below stay within these buffers: with step below 24, `1 + step % 64` is
  // at most 24 and the double count at most 64.
  int values[64];
  double doubles[64];
  unsigned char bits[9];
  for ( int step = 0; step < 24; ++step )
  {
    const char* const name = Names[( script + 3 * step ) % NumberOfNames];
    // Each step takes one of the script's low eight bits as the search direction.
    const bool forward = ( ( script >> ( step % 8 ) ) & 1 ) != 0;
    switch ( ( script + 7 * step ) % 11 )
    {
      case 0:
        stream.Seek( name, forward );
        break;
      case 1:
        stream.End();
        break;
      case 2:
        stream.Rewind();
        break;
      case 3:
        stream.Begin();
        break;
      case 4:
        stream.ReadIntArray( name, values, 1 + ( step % 64 ), forward );
        break;
      case 5:
        stream.ReadDoubleArray( name, doubles, 1 + ( ( script + step ) % 64 ), forward );
        break;
      case 6:
        stream.ReadBoolArray( name, bits, 1 + ( step % 72 ), forward );
        break;
      case 7:
        // The returned string is released with free, and a null result is harmless there.
        free( stream.ReadString( name, ( step & 1 ) ? "default" : nullptr, forward ) );
        break;
      case 8:
        stream.ReadStdString( name, "", forward );
        stream.ReadBool( name, false, forward );
        break;
      case 9:
        stream.ReadFloat( name, 0.0f, forward );
        break;
      default:
        // Raising script by 13 per token, 13 being coprime to 97, ends this loop even when the end
        // of file is never reached.
        while ( stream.ReadLineToken() != vexa::TypedStream::TOKEN_END_OF_FILE && ( script += 13 ) % 97 )
        {
        }
        break;
    }
    // A wrapping linear congruential step, so the script changes from step to step.
    script = script * 1103515245u + 12345u;
  }
  return 0;
}
