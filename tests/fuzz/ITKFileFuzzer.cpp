// Any bytes as an ITK transform file, text or binary. Reading never crashes;
// a file of the single-affine text shape is written and must read back to
// the same matrix; whatever the general readers make (every linear kind,
// B-splines, composites) is mapped, forward, inversely and affine-only,
// through a chain.
#include "FuzzInput.h"
#include "XformChainFuzz.h"

#include "io/AffineXformITKIO.h"
#include "io/ITKMatlabTransformIO.h"
#include "io/ITKTransformFileIO.h"
#include "io/files/ReadError.h"

#include <cmath>

namespace
{

void
CheckAffineRoundTrip( const std::string& path )
{
  vexa::AffineXform::SmartPtr xform;
  try
  {
    xform = vexa::AffineXformITKIO::Read( path );
  }
  catch ( const vexa::ReadError& )
  {
    return;
  }
  if ( !xform )
    return;

  const std::string written = vexa_fuzz::ScratchPath( "written.tfm" );
  vexa::AffineXformITKIO::Write( written, *xform );
  const vexa::AffineXform::SmartPtr again = vexa::AffineXformITKIO::Read( written );
  if ( !again )
    __builtin_trap();
  // The numbers are written in their shortest exact form; only the
  // decomposition into parameters and back may round.
  const auto& a = xform->GetMatrix();
  const auto& b = again->GetMatrix();
  double scale = 0;
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      scale = std::fmax( scale, std::fabs( a[i][j] ) );
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      if ( !( std::fabs( a[i][j] - b[i][j] ) <= 1e-9 * scale ) )
        __builtin_trap();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  const std::string text = vexa_fuzz::WritePlain( "input.tfm", data, size );
  CheckAffineRoundTrip( text );
  // The readers themselves, whatever the file's first bytes: a file they
  // cannot read is a ReadError.
  try
  {
    vexa::ITKTransformFileIO::Read( text );
  }
  catch ( const vexa::ReadError& )
  {
  }
  try
  {
    vexa::ITKMatlabTransformIO::Read( text );
  }
  catch ( const vexa::ReadError& )
  {
  }
  // What a call does with the file: identification, reading, mapping.
  vexa_fuzz::MapPointsThroughFile( text );
  return 0;
}
