// Any bytes as an ITK transform file; whatever reads is written and must
// read back to the same matrix.
#include "FuzzInput.h"

#include "io/AffineXformITKIO.h"

#include <cmath>

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  const vexa::AffineXform::SmartPtr xform = vexa::AffineXformITKIO::Read( vexa_fuzz::WritePlain( "input.tfm", data, size ) );
  if ( !xform )
    return 0;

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
  return 0;
}
