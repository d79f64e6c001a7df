/*
 * Tests the FileUtils path helpers in a scratch directory. Creating a path's parent directories,
 * or the whole path, must report zero on success and nonzero when a file is in the way. The tests
 * also cover making relative paths absolute against the working directory and taking a basename
 * with an optional suffix removed.
 */
#include "io/files/FileUtils.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

using vexa::FileUtils;

namespace
{

class FileUtilsTest : public vexa_test::ScratchDirectoryTest
{
};

} // namespace

TEST_F( FileUtilsTest, RecursiveMkPrefixDirCreatesAllButTheLastComponent )
{
  const std::string path = this->PathOf( "a/b/c/file" );
  // Only the prefix is created; the last component is treated as a file name and left alone.
  EXPECT_EQ( 0, FileUtils::RecursiveMkPrefixDir( path, 0755 ) );
  EXPECT_TRUE( std::filesystem::is_directory( this->PathOf( "a/b/c" ) ) );
  EXPECT_FALSE( std::filesystem::exists( path ) );

  // Existing directories are fine; so is an empty path.
  EXPECT_EQ( 0, FileUtils::RecursiveMkPrefixDir( path, 0755 ) );
  EXPECT_EQ( 0, FileUtils::RecursiveMkPrefixDir( "", 0755 ) );

  // A file in the way is reported and the directories before it stay.
  this->WritePlain( "blocker", "" );
  EXPECT_NE( 0, FileUtils::RecursiveMkPrefixDir( this->PathOf( "blocker/x/file" ), 0755 ) );
}

TEST_F( FileUtilsTest, RecursiveMkDirCreatesThePathItself )
{
  std::string deep = "d";
  // Forty components of about 50 characters each give a path of over 2000 characters.
  for ( int i = 0; i < 40; ++i )
    deep += "/component_of_a_path_longer_than_any_fixed_buffer_" + std::to_string( i );
  EXPECT_EQ( 0, FileUtils::RecursiveMkDir( this->PathOf( deep ), 0755 ) );
  EXPECT_TRUE( std::filesystem::is_directory( this->PathOf( deep ) ) );

  this->WritePlain( "blocker", "" );
  EXPECT_NE( 0, FileUtils::RecursiveMkDir( this->PathOf( "blocker/x" ), 0755 ) );
}

TEST_F( FileUtilsTest, GetAbsolutePathPrefixesTheWorkingDirectory )
{
  EXPECT_EQ( "/already/absolute", FileUtils::GetAbsolutePath( "/already/absolute" ) );

  // The working directory is saved and restored so later tests start from where they expect. A
  // failed EXPECT does not end the test, so the restore still runs.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path( this->m_Dir );
  const std::string working = std::filesystem::current_path().string();
  EXPECT_EQ( working + "/relative/file", FileUtils::GetAbsolutePath( "relative/file" ) );
  std::filesystem::current_path( "/" );
  // At the filesystem root no extra slash is added: "relative" becomes "/relative", not
  // "//relative".
  EXPECT_EQ( "/relative", FileUtils::GetAbsolutePath( "relative" ) );
  std::filesystem::current_path( previous );
}

TEST_F( FileUtilsTest, BasenameStripsAMatchingSuffix )
{
  EXPECT_EQ( "image", FileUtils::Basename( "/data/image.nii", ".nii" ) );
  // A suffix that does not match leaves the name whole, and a trailing slash gives an empty
  // basename.
  EXPECT_EQ( "image.nii", FileUtils::Basename( "/data/image.nii", ".gz" ) );
  EXPECT_EQ( "image.nii", FileUtils::Basename( "/data/image.nii" ) );
  EXPECT_EQ( "plain", FileUtils::Basename( "plain" ) );
  EXPECT_EQ( "", FileUtils::Basename( "/data/" ) );
}
