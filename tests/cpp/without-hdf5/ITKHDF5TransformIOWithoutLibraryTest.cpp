// The HDF5 reader as a build without the HDF5 library has it: every file,
// through the dispatch as a caller names it, gives the error that says so.
#include "io/ITKHDF5TransformIO.h"

#include "io/XformIO.h"
#include "io/files/ReadError.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace vexa;

TEST( ITKHDF5TransformIOWithoutLibraryTest, EveryFileSaysHDF5SupportWasNotBuiltIn )
{
  EXPECT_FALSE( ITKHDF5TransformIO::Available() );
  const std::string path = std::string( VEXA_FIXTURE_DIR ) + "/itk-hdf5/affine_double.h5";
  try
  {
    XformIO::ReadSequence( path );
    ADD_FAILURE() << "read without the HDF5 library";
  }
  catch ( const ReadError& error )
  {
    EXPECT_EQ( path, error.Path() );
    EXPECT_EQ( "an HDF5 file, and HDF5 support was not built into this copy of vexar (the HDF5 library was not found "
               "when it was installed); install the HDF5 library (such as Debian's libhdf5-dev) and reinstall vexar, or "
               "have ITK write the transform as a .tfm text file",
               error.Why() );
  }
}

} // namespace
