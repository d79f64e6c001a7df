/*
 * Tests FileTrail. While an instance is alive, it records the absolute path of each file that
 * reading a transform chain opens. A replay maps absolute names under a root and resolves relative
 * names from the recorded working directory. The fixture copies a studylist with a gzip-compressed
 * registration and writes two elastix files, the second naming the first as its initial transform.
 * It then moves the working directory into the scratch directory and restores it afterwards.
 */
#include "io/files/FileTrail.h"

#include "io/XformListIO.h"
#include "io/files/FileFormat.h"
#include "system/ExitException.h"

#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using vexa::FileTrail;
using vexa::XformListIO;
using vexa::test::MakePoint;

namespace
{

class FileTrailTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // A studylist whose registration is stored gzip-compressed, and an elastix
  // file that names its initial transform relative to the working directory.
  void SetUp() override
  {
    ScratchDirectoryTest::SetUp();
    const std::filesystem::path studylist = std::filesystem::path( VEXA_TEST_DATA_DIR ) / "files" / "studylist_gz.list";
    std::filesystem::create_directories( this->PathOf( "in/study.list" ) );
    std::filesystem::copy( studylist, this->PathOf( "in/study.list" ), std::filesystem::copy_options::recursive );
    this->WritePlain( "in/translation.txt", Elastix( "TranslationTransform", "1 2 3", "\"NoInitialTransform\"" ) );
    this->WritePlain( "in/chain.txt", Elastix( "TranslationTransform", "10 20 30", "\"in/translation.txt\"" ) );
    // The previous directory is saved so TearDown can restore it. The switch is needed because
    // chain.txt names "in/translation.txt" relative to the scratch directory.
    this->m_Previous = std::filesystem::current_path();
    std::filesystem::current_path( this->m_Dir );
  }

  void TearDown() override
  {
    // m_Previous stays empty if SetUp stopped before saving it, and then the working directory was
    // never changed.
    if ( !this->m_Previous.empty() )
      std::filesystem::current_path( this->m_Previous );
    ScratchDirectoryTest::TearDown();
  }

  static std::string Elastix( const std::string& kind, const std::string& parameters, const std::string& initial )
  {
    // The initial argument is inserted as it is, so a file name must arrive already quoted, as
    // both callers do.
    return "(Transform \"" + kind + "\")\n(NumberOfParameters 3)\n(TransformParameters " + parameters +
           ")\n(InitialTransformParametersFileName " + initial +
           ")\n(HowToCombineTransforms \"Compose\")\n(FixedImageDimension 3)\n(MovingImageDimension 3)\n";
  }

  // The chain's image of (1, 2, 3), or NaN where it cannot map it.
  static std::vector<double> Map( const std::vector<std::string>& args )
  {
    const vexa::XformList chain = XformListIO::MakeFromStringList( args );
    vexa::FixedVector<3, double> v = MakePoint( 1, 2, 3 );
    // A failed mapping is recorded as a test failure, but the coordinates are still returned to
    // the caller.
    EXPECT_TRUE( chain.ApplyInPlace( v ) );
    return { v[0], v[1], v[2] };
  }

  std::filesystem::path m_Previous;
};

// Reading these opens four files: the studylist, its registration, and both elastix files, as the
// first test expects.
const std::vector<std::string> Args = { "--inverse", "in/study.list", "in/chain.txt" };

} // namespace

TEST_F( FileTrailTest, RecordsEveryFileAReadOpensOnceByItsAbsolutePathAsStored )
{
  std::vector<std::string> files;
  {
    FileTrail trail;
    Map( Args );
    // Mapped twice, yet each file must appear only once in the list.
    Map( Args );
    files = trail.Files();
  }
  const std::string dir = std::filesystem::current_path().string();
  // The order follows the reads: the studylist, its registration stored with the .gz suffix, then
  // the chain file before the initial transform it names.
  const std::vector<std::string> expected = { dir + "/in/study.list/studylist", dir + "/in/study.list/registration.gz",
                                              dir + "/in/chain.txt", dir + "/in/translation.txt" };
  EXPECT_EQ( expected, files );

  // Nothing is recorded once the trail has ended, nor by a replay nested in a
  // recording.
  FileTrail outer;
  {
    FileTrail replay( "", dir );
    Map( { "in/chain.txt" } );
  }
  EXPECT_TRUE( outer.Files().empty() );
  Map( { "in/chain.txt" } );
  // Only chain.txt and translation.txt are read here, hence two entries.
  EXPECT_EQ( 2u, outer.Files().size() );
}

TEST_F( FileTrailTest, ReplayFindsTheRecordedFilesUnderARootAndRelativeNamesFromTheRecordedDirectory )
{
  // Computed while the original files are still in place, as the reference the replay must
  // reproduce.
  const std::vector<double> expected = Map( Args );
  const std::string recorded = std::filesystem::current_path().string();
  std::vector<std::string> files;
  {
    FileTrail trail;
    Map( Args );
    files = trail.Files();
  }

  // The files laid out under a root, the originals gone, and the working
  // directory elsewhere.
  const std::string root = this->PathOf( "root" );
  for ( const std::string& file : files )
  {
    // Each recorded file is copied to the place the replay will look for it.
    const std::filesystem::path target = FileTrail::UnderRoot( root, file );
    std::filesystem::create_directories( target.parent_path() );
    std::filesystem::copy_file( file, target );
  }
  std::filesystem::remove_all( this->PathOf( "in" ) );
  std::filesystem::create_directories( this->PathOf( "elsewhere" ) );
  std::filesystem::current_path( this->PathOf( "elsewhere" ) );

  // From "elsewhere" the relative names no longer resolve, and the failure surfaces as an
  // ExitException.
  EXPECT_THROW( Map( Args ), vexa::ExitException );
  {
    FileTrail replay( root, recorded );
    EXPECT_EQ( expected, Map( Args ) );
    // Identify also goes through the replay, so the relative studylist name resolves to its copy
    // under the root.
    EXPECT_EQ( vexa::FORMAT_STUDYLIST, vexa::FileFormat::Identify( "in/study.list", true ) );
    EXPECT_EQ( root + recorded + "/x", FileTrail::Locate( "x" ) );
    EXPECT_EQ( root + "/abs/x", FileTrail::Locate( "/abs/x" ) );
  }
  // Once the replay has ended, Locate returns names unchanged and the chain fails again.
  EXPECT_EQ( "x", FileTrail::Locate( "x" ) );
  EXPECT_THROW( Map( Args ), vexa::ExitException );
}

TEST_F( FileTrailTest, UnderRootDropsDriveColons )
{
  EXPECT_EQ( "/r/a/b", FileTrail::UnderRoot( "/r", "/a/b" ) );
  // Only the colon is removed and backslashes are kept. A drive-relative "C:data/x" simply joins
  // the root as "Cdata/x".
  EXPECT_EQ( "/r/C\\data\\x", FileTrail::UnderRoot( "/r", "C:\\data\\x" ) );
  EXPECT_EQ( "/r/Cdata/x", FileTrail::UnderRoot( "/r", "C:data/x" ) );
}
