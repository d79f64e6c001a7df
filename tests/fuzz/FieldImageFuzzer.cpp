// A displacement field image: the first byte picks the format (NIfTI,
// NRRD or MetaImage, by the file's name), the rest is the file; the field is
// read and mapped through a chain like any transformation file, and its
// header read as a reference image's grid.
#include "FuzzInput.h"
#include "XformChainFuzz.h"

#include "io/ImageGrid.h"
#include "system/Exception.h"
#include "system/ExitException.h"

extern "C" int
LLVMFuzzerTestOneInput( const uint8_t* data, size_t size )
{
  if ( size < 1 )
    return 0;
  static const char* const names[] = { "input.nii", "input.nrrd", "input.mha" };
  const std::string path = vexa_fuzz::WritePlain( names[data[0] % 3], data + 1, size - 1 );
  vexa_fuzz::MapPointsThroughFile( path );
  try
  {
    vexa::ImageGrid::Read( path );
  }
  catch ( const vexa::ExitException& )
  {
  }
  catch ( const vexa::Exception& )
  {
  }
  return 0;
}
