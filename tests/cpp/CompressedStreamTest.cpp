/*
 * Tests CompressedStream, which opens a file either as plain data or through a decoder, and reads,
 * seeks and reports its position through one interface. The constructor chooses the decoder from
 * the name's suffix, while OpenContent chooses it from the data's first bytes. Each test writes
 * its inputs into the fixture's scratch directory, opens them by path, and checks the content
 * against a short literal or the 1 MiB Pattern. Tests that run gunzip as a child process are
 * skipped when it is missing, and end by checking with NoChildProcess that the child was reaped.
 */
#include "io/files/CompressedStream.h"

#include "system/ExitException.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

namespace
{

namespace fs = std::filesystem;

using vexa::CompressedStream;

// The fixtures pattern.bin.bz2 and pattern.bin.xz, made by the compressors'
// own programs, hold 1 MiB of the bytes i % 251.
char
PatternByte( const size_t position )
{
  // Returns the position mod 251 before the cast, so PatternByte(10000) is the byte 211 and
  // positions 0 to 3 give 0, 1, 2, 3; a single byte read after a seek can thus be checked against
  // its position.
  return static_cast<char>( position % 251 );
}

// True when this process has no child left, running or unreaped.
bool
NoChildProcess()
{
  // With pid -1 and WNOHANG, waitpid fails with ECHILD only when there are no children at all. A
  // running child makes it return 0, and an exited one is reaped by this very call and returns its
  // pid, so both count as a leftover child.
  int status;
  return ( waitpid( -1, &status, WNOHANG ) < 0 ) && ( errno == ECHILD );
}

class CompressedStreamTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // Reads items of one byte until Read returns 0 at the end or a negative count on error. An error
  // just ends the loop, so tests that must see the error call Read themselves.
  static std::string ReadAll( CompressedStream& stream )
  {
    std::string content;
    char buffer[4096];
    long got;
    while ( ( got = stream.Read( buffer, 1, sizeof( buffer ) ) ) > 0 )
      content.append( buffer, got );
    return content;
  }
};

TEST_F( CompressedStreamTest, OpensPlainOrCompressedFormByEitherName )
{
  this->WritePlain( "plain.nii", "plain content" );
  this->WriteGzip( "zipped.nii.gz", "zipped content" );
  this->WritePlain( "both.nii", "plain of both" );
  this->WriteGzip( "both.nii.gz", "zipped of both" );

  const struct
  {
    const char* name;
    bool compressed;
    const char* content;
  } cases[] = {
    { "plain.nii", false, "plain content" },     { "zipped.nii", true, "zipped content" }, // only the .gz form exists
    { "zipped.nii.gz", true, "zipped content" },                                           // named with its suffix
    { "both.nii", false, "plain of both" },                                                // the plain file wins
    { "both.nii.gz", true, "zipped of both" },
  };
  for ( const auto& c : cases )
  {
    // When the given name is absent the constructor finds a compressed form, so zipped.nii opens
    // zipped.nii.gz; when both exist the plain one is taken.
    CompressedStream stream( this->PathOf( c.name ) );
    ASSERT_TRUE( stream.IsValid() ) << c.name;
    EXPECT_EQ( c.compressed, stream.IsCompressed() ) << c.name;
    EXPECT_EQ( c.content, ReadAll( stream ) ) << c.name;
  }

  // A missing file gives an invalid stream whose Read returns 0, even with a null buffer.
  CompressedStream missing( this->PathOf( "missing.nii" ) );
  EXPECT_FALSE( missing.IsValid() );
  EXPECT_EQ( 0, missing.Read( nullptr, 1, 1 ) );
}

TEST_F( CompressedStreamTest, SuffixInOtherLetterCaseIsNotCompressed )
{
  // The constructor matches suffixes case-sensitively, so .GZ is opened as a plain file and its
  // raw gzip bytes come back, starting with the gzip signature 0x1f 0x8b.
  this->WriteGzip( "upper.GZ", "content" );
  CompressedStream stream( this->PathOf( "upper.GZ" ) );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_FALSE( stream.IsCompressed() );
  const std::string raw = ReadAll( stream );
  ASSERT_GE( raw.size(), 2u );
  EXPECT_EQ( '\x1f', raw[0] );
  EXPECT_EQ( '\x8b', raw[1] );
}

TEST_F( CompressedStreamTest, AFifoWithoutWriterReadsAsEmptyInsteadOfBlocking )
{
  // A FIFO with no writer: the test passes only if opening and reading return with no data instead
  // of waiting for a writer.
  ASSERT_EQ( 0, mkfifo( this->PathOf( "fifo" ).c_str(), 0600 ) );
  CompressedStream stream( this->PathOf( "fifo" ) );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_EQ( "", ReadAll( stream ) );
}

TEST_F( CompressedStreamTest, StatTellsWhichFormsExist )
{
  this->WritePlain( "both.nii", "x" );
  this->WriteGzip( "both.nii.gz", "x" );
  this->WriteGzip( "zipped.nii.gz", "x" );
  this->WritePlain( "plain.nii", "x" );

  const struct
  {
    const char* name;
    int expected;
  } cases[] = {
    { "both.nii", 2 },  { "both.nii.gz", 2 },  { "zipped.nii", 1 }, { "zipped.nii.gz", 1 },
    { "plain.nii", 0 }, { "plain.nii.gz", 0 }, { "none.nii", -1 },  { "none.nii.gz", -1 },
  };
  for ( const auto& c : cases )
  {
    // Stat answers for either name of a pair: 2 when both forms exist, 1 when only the compressed
    // one does, 0 when only the plain one does, and -1 when neither does. So plain.nii.gz gives 0
    // because plain.nii exists.
    EXPECT_EQ( c.expected, CompressedStream::Stat( this->PathOf( c.name ) ) ) << c.name;
  }

  // The record holds the compressed form's status when there is one.
  struct stat status;
  // The optional stat record is filled from the compressed form, so its size must equal that of
  // zipped.nii.gz on disk.
  ASSERT_EQ( 1, CompressedStream::Stat( this->PathOf( "zipped.nii" ), &status ) );
  EXPECT_TRUE( S_ISREG( status.st_mode ) );
  EXPECT_EQ( static_cast<off_t>( fs::file_size( this->m_Dir / "zipped.nii.gz" ) ), status.st_size );
}

TEST_F( CompressedStreamTest, GetBaseNameStripsOnlyKnownSuffixes )
{
  const struct
  {
    const char* path;
    const char* base;
  } cases[] = {
    { "a.nii.gz", "a.nii" }, { "a.nii.Z", "a.nii" }, { "a.bz2", "a" },
    { "a.lzma", "a" },       { "a.xz", "a" },        { "a.nii", "a.nii" },
    { "a.GZ", "a.GZ" },      { "noext", "noext" },   { "dir.gz/file", "dir.gz/file" },
  };
  for ( const auto& c : cases )
  {
    // Only the listed suffixes at the very end of the path are stripped, compared
    // case-sensitively, so a.GZ stays whole and dir.gz/file keeps its directory's suffix.
    EXPECT_EQ( c.base, CompressedStream::GetBaseName( c.path ) ) << c.path;
  }
}

TEST_F( CompressedStreamTest, ZlibReadReturnsWholeItemsAndCountsBytes )
{
  this->WriteGzip( "twenty.gz", std::string( 20, 'z' ) );
  CompressedStream stream( this->PathOf( "twenty.gz" ) );
  ASSERT_TRUE( stream.IsValid() );
  char buffer[24];
  // Three items of 8 bytes are asked for and only 20 bytes exist, so 2 whole items (16 bytes) are
  // counted, yet Tell shows all 20 bytes consumed.
  EXPECT_EQ( 2, stream.Read( buffer, 8, 3 ) );
  EXPECT_EQ( 20, stream.Tell() );
  EXPECT_TRUE( stream.Feof() );
  // An item size of 0 yields 0 items.
  EXPECT_EQ( 0, stream.Read( buffer, 0, 3 ) );
}

// The test pattern (1 MiB, see PatternByte), and whether content matches it.
std::string
Pattern()
{
  // 2^20 = 1048576 bytes, so the 251-byte cycle repeats about 4177 times.
  std::string content( size_t( 1 ) << 20, '\0' );
  for ( size_t i = 0; i < content.size(); ++i )
    content[i] = PatternByte( i );
  return content;
}

TEST_F( CompressedStreamTest, DecodesEveryFormatInProcessByEitherName )
{
  using C = Compression;
  const std::string pattern = Pattern();
  const struct
  {
    const char* suffix;
    C compression;
  } cases[] = {
    { ".gz", C::GZIP }, { ".bz", C::BZIP2 }, { ".bz2", C::BZIP2 }, { ".xz", C::XZ }, { ".lzma", C::LZMA },
  };
  for ( const auto& c : cases )
  {
    // Each suffix gets its own base, e.g. pattern.bz.bin, which is written only as
    // pattern.bz.bin.bz. Opening the bare base can therefore succeed only by trying that suffix,
    // which checks .bz as a bzip2 suffix too.
    const std::string base = std::string( "pattern" ) + c.suffix + ".bin";
    this->WriteCompressed( base + c.suffix, pattern, c.compression );
    // Each file is opened by its base name and by its full name, and both must decode the whole
    // pattern and end at position 1048576.
    for ( const std::string& name : { base, base + c.suffix } )
    {
      CompressedStream stream( this->PathOf( name ) );
      ASSERT_TRUE( stream.IsValid() ) << name;
      EXPECT_TRUE( stream.IsCompressed() ) << name;
      EXPECT_TRUE( ReadAll( stream ) == pattern ) << name;
      EXPECT_TRUE( stream.Feof() ) << name;
      EXPECT_EQ( static_cast<long>( pattern.size() ), stream.Tell() ) << name;
    }
  }

  // The fixtures written by the compressors' own programs.
  for ( const char* fixture : { "pattern.bin.bz2", "pattern.bin.xz" } )
  {
    this->CopyFixture( fixture, fixture );
    CompressedStream stream( this->PathOf( fixture ) );
    EXPECT_TRUE( ReadAll( stream ) == pattern ) << fixture;
  }
}

TEST_F( CompressedStreamTest, OpenContentRecognisesCompressedDataUnderAnyName )
{
  using C = Compression;
  const struct
  {
    const char* name;
    C compression;
  } cases[] = {
    { "gzip.dat", C::GZIP },
    { "bzip2.dat", C::BZIP2 },
    { "xz.dat", C::XZ },
    { "upper.GZ", C::GZIP },
  };
  for ( const auto& c : cases )
  {
    this->WriteCompressed( c.name, "the content", c.compression );
    CompressedStream stream;
    // OpenContent chooses the decoder from the data, not the name, so .dat files are decoded, and
    // so is upper.GZ, which the constructor reads as plain.
    ASSERT_TRUE( stream.OpenContent( this->PathOf( c.name ) ) ) << c.name;
    EXPECT_TRUE( stream.IsCompressed() ) << c.name;
    EXPECT_EQ( "the content", ReadAll( stream ) ) << c.name;
  }

  // Plain data, including data that merely starts like a signature, is read
  // from its start as it is.
  for ( const std::string& content :
        { std::string( "! TYPEDSTREAM 2.4\n" ), std::string( "BZh9 not bzip2" ), std::string( "B" ) } )
  {
    // BZh9 begins like a bzip2 header but no valid data follows, and B is shorter than any
    // signature. Each must be taken as plain and read back unchanged from its first byte.
    this->WritePlain( "plain.dat", content );
    CompressedStream stream;
    ASSERT_TRUE( stream.OpenContent( this->PathOf( "plain.dat" ) ) );
    EXPECT_FALSE( stream.IsCompressed() );
    EXPECT_EQ( content, ReadAll( stream ) );
  }
}

TEST_F( CompressedStreamTest, ConcatenatedStreamsReadAsOne )
{
  using C = Compression;
  for ( const C compression : { C::BZIP2, C::XZ } )
  {
    const std::string suffix = ( compression == C::BZIP2 ) ? ".bz2" : ".xz";
    // Two complete streams are written back to back in one file; reading must continue into the
    // second once the first ends.
    this->WritePlain( "joined" + suffix, Compress( "first, ", compression ) + Compress( "second", compression ) );
    CompressedStream stream( this->PathOf( "joined" + suffix ) );
    EXPECT_EQ( "first, second", ReadAll( stream ) ) << suffix;
  }

  // bzip2 ignores what follows its last stream, as the bzip2 program does.
  this->WritePlain( "trailing.bz2", Compress( "content", C::BZIP2 ) + std::string( 64, '\0' ) );
  CompressedStream trailing( this->PathOf( "trailing.bz2" ) );
  EXPECT_EQ( "content", ReadAll( trailing ) );
}

TEST_F( CompressedStreamTest, CorruptOrTruncatedDataFailsTheRead )
{
  using C = Compression;
  const std::string pattern = Pattern();
  // Each format is compressed once from the 1 MiB pattern, then cut short to make the damaged
  // cases.
  const std::string bzip2 = Compress( pattern, C::BZIP2 );
  const std::string xz = Compress( pattern, C::XZ );
  const std::string lzma = Compress( pattern, C::LZMA );
  const struct
  {
    const char* name;
    std::string data;
  } cases[] = {
    { "half.bz2", bzip2.substr( 0, bzip2.size() / 2 ) },
    { "tail.bz2", bzip2.substr( 0, bzip2.size() - 4 ) }, // all data there, the stream's end missing
    { "half.xz", xz.substr( 0, xz.size() / 2 ) },
    { "tail.xz", xz.substr( 0, xz.size() - 4 ) },
    { "half.lzma", lzma.substr( 0, lzma.size() / 2 ) },
    { "header.xz", xz.substr( 0, 8 ) },
    { "empty.bz2", "" },
    { "garbage.xz", std::string( 1000, 'x' ) },
    { "garbage.bz2", "BZh9" + std::string( 1000, 'x' ) },
  };
  for ( const auto& c : cases )
  {
    this->WritePlain( c.name, c.data );
    CompressedStream stream( this->PathOf( c.name ) );
    ASSERT_TRUE( stream.IsValid() ) << c.name;

    // All in one read: nothing of the damaged data is delivered.
    std::string buffer( pattern.size() + 1, '\0' );
    // The buffer is one byte larger than the pattern, so one read could take all of an intact
    // stream. Damaged data must instead make that read return -1 and leave Tell at 0.
    EXPECT_EQ( -1, stream.Read( &buffer[0], 1, buffer.size() ) ) << c.name;
    EXPECT_EQ( 0, stream.Tell() ) << c.name;
    // After the failure the stream reports end of file, and every later Read returns -1 and Get
    // fails, so the error persists.
    EXPECT_TRUE( stream.Feof() ) << c.name;
    EXPECT_EQ( -1, stream.Read( &buffer[0], 1, 1 ) ) << c.name;
    char ch;
    EXPECT_FALSE( stream.Get( ch ) ) << c.name;
  }
}

TEST_F( CompressedStreamTest, DecoderSeeksByRewindingAndSkipping )
{
  this->WriteCompressed( "pattern.xz", Pattern(), Compression::XZ );
  CompressedStream stream( this->PathOf( "pattern.xz" ) );
  ASSERT_TRUE( stream.IsValid() );

  const struct
  {
    long offset;
    int whence;
    long position;
  } steps[] = {
    { 10000, SEEK_CUR, 10000 },                         // forward, 8 KiB and the remainder
    { 500000, SEEK_SET, 500000 }, { 20, SEEK_SET, 20 }, // backward: from the start again
    { 100, SEEK_END, 120 },                             // any other whence skips forward
    { -5, SEEK_CUR, 120 },                              // negative offsets do nothing
  };
  for ( const auto& step : steps )
  {
    // On a decoder Seek returns the new position. Trace: forward 10000, then 500000 from the
    // start. Then 20, which lies behind 500000, so the decoder starts over and skips 20. SEEK_END
    // 100 from 20 is taken as 100 forward, giving 120, and -5 from 120 is ignored.
    EXPECT_EQ( step.position, stream.Seek( step.offset, step.whence ) ) << step.offset;
    EXPECT_EQ( step.position, stream.Tell() );
    char c;
    ASSERT_TRUE( stream.Get( c ) );
    EXPECT_EQ( PatternByte( step.position ), c ) << step.offset;
    // Get moved one byte on, so this puts the stream back at step.position, from which the next
    // step's offset applies.
    stream.Seek( step.position, SEEK_SET );
  }

  // Rewind on a decoder returns to the start, as byte 0 confirms.
  stream.Rewind();
  EXPECT_EQ( 0, stream.Tell() );
  char c;
  ASSERT_TRUE( stream.Get( c ) );
  EXPECT_EQ( PatternByte( 0 ), c );
}

// Files compressed with the old compress program: gunzip reads them, and gzip
// data under that suffix as well, which is what these tests use.
TEST_F( CompressedStreamTest, ZSuffixGoesThroughGunzipWithTheNameAsOneArgument )
{
  if ( !HaveProgram( "gunzip" ) )
    GTEST_SKIP() << "gunzip is not installed";
  const std::string pattern = Pattern();
  // The name holds a semicolon, $( ), backquotes and blanks. If a shell split or ran it, touch
  // would create a file named injected, which the checks after Close look for in the working
  // directory and the scratch directory.
  const std::string name = "my data; touch injected $(id) `id`.Z";
  this->WriteGzip( name, pattern );

  CompressedStream stream( this->PathOf( name ) );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_TRUE( stream.IsCompressed() );
  EXPECT_TRUE( ReadAll( stream ) == pattern );
  // Close must also wait for the gunzip child, which NoChildProcess confirms.
  stream.Close();

  EXPECT_FALSE( fs::exists( "injected" ) );
  EXPECT_FALSE( fs::exists( this->m_Dir / "injected" ) );
  EXPECT_TRUE( NoChildProcess() );
}

TEST_F( CompressedStreamTest, ExternalDecompressorTakesPathsOfAnyLength )
{
  if ( !HaveProgram( "gunzip" ) )
    GTEST_SKIP() << "gunzip is not installed";

  // Longer than any fixed command-line buffer of 260 characters.
  fs::path deep = this->m_Dir;
  // Four nested directories of 100 characters each push the path past 400 characters, as the
  // assertion below checks.
  for ( int level = 0; level < 4; ++level )
    deep /= std::string( 100, char( 'a' + level ) );
  fs::create_directories( deep );
  const std::string name = ( fs::relative( deep, this->m_Dir ) / "pattern.bin.Z" ).string();
  this->WriteGzip( name, Pattern() );
  ASSERT_GT( ( deep / "pattern.bin" ).string().size(), 400u );

  // Opened without .Z, so the stream finds pattern.bin.Z and decodes it through gunzip; the first
  // four bytes are PatternByte 0 to 3.
  CompressedStream stream( ( deep / "pattern.bin" ).string() );
  ASSERT_TRUE( stream.IsValid() );
  char buffer[4];
  ASSERT_EQ( 4, stream.Read( buffer, 1, 4 ) );
  EXPECT_EQ( std::string( "\x00\x01\x02\x03", 4 ), std::string( buffer, 4 ) );
}

TEST_F( CompressedStreamTest, PipeSeeksForwardOnlyAndIsReapedWhenClosedEarly )
{
  if ( !HaveProgram( "gunzip" ) )
    GTEST_SKIP() << "gunzip is not installed";
  this->WriteGzip( "pattern.bin.Z", Pattern() );

  {
    CompressedStream stream( this->PathOf( "pattern.bin" ) );
    ASSERT_TRUE( stream.IsValid() );
    // A pipe skips forward by reading. It goes 10000 from the start, Get at 10000 leaves it at
    // 10001, and SEEK_END 10000 is taken as 10000 more, giving 20001.
    EXPECT_EQ( 10000, stream.Seek( 10000, SEEK_CUR ) );
    EXPECT_EQ( 10000, stream.Tell() );
    char c;
    ASSERT_TRUE( stream.Get( c ) );
    EXPECT_EQ( PatternByte( 10000 ), c );
    EXPECT_EQ( 20001, stream.Seek( 10000, SEEK_END ) ); // skips forward like any other whence

    // Going back on a pipe throws ExitException, both for Rewind and for an absolute Seek to 0.
    EXPECT_THROW( stream.Rewind(), vexa::ExitException );
    EXPECT_THROW( stream.Seek( 0, SEEK_SET ), vexa::ExitException );
  } // destroyed with most of the output unread: the decompressor is still writing

  // Leaving the block destroys the stream while gunzip still has output to write, and the child
  // must still be reaped.
  EXPECT_TRUE( NoChildProcess() );
}

TEST_F( CompressedStreamTest, MissingDecompressorLeavesStreamInvalid )
{
  this->WriteGzip( "pattern.bin.Z", "content" );

  // PATH becomes the scratch directory, which holds no gunzip, so the decompressor cannot start.
  // The old value is restored before any check so that later tests see it.
  const std::string savedPath = getenv( "PATH" ) ? getenv( "PATH" ) : "";
  setenv( "PATH", this->m_Dir.c_str(), 1 );
  testing::internal::CaptureStderr();
  CompressedStream stream( this->PathOf( "pattern.bin" ) );
  // The error goes to stderr, naming the popen command and errno 2.
  const std::string message = testing::internal::GetCapturedStderr();
  setenv( "PATH", savedPath.c_str(), 1 );

  EXPECT_FALSE( stream.IsValid() );
  EXPECT_NE( std::string::npos,
             message.find( "ERROR: popen(\"gunzip -c " + this->PathOf( "pattern.bin.Z" ) + "\") returned NULL (errno=2).\n" ) )
    << message;
  EXPECT_TRUE( NoChildProcess() );
}

TEST_F( CompressedStreamTest, CopiesShareOneReaderAndSurviveItsClosing )
{
  this->WriteGzip( "shared.gz", "abcdef" );
  CompressedStream first( this->PathOf( "shared.gz" ) );
  ASSERT_TRUE( first.IsValid() );
  // The copy shares the first stream's reader and position: first reads a, then second reads b.
  CompressedStream second( first );

  char c;
  ASSERT_TRUE( first.Get( c ) );
  EXPECT_EQ( 'a', c );
  ASSERT_TRUE( second.Get( c ) );
  EXPECT_EQ( 'b', c );

  // Closing one copy invalidates only that object. The other stays valid, but the shared reader is
  // closed, so Get fails and Feof is true.
  first.Close();
  EXPECT_FALSE( first.IsValid() );
  EXPECT_TRUE( second.IsValid() );
  EXPECT_FALSE( second.Get( c ) );
  EXPECT_TRUE( second.Feof() );
}

TEST_F( CompressedStreamTest, PlainFileSeeksNatively )
{
  this->WritePlain( "plain.bin", "0123456789" );
  CompressedStream stream( this->PathOf( "plain.bin" ) );
  ASSERT_TRUE( stream.IsValid() );
  // On a plain file Seek returns 0 on success, like fseek, not the new position as on a decoder.
  EXPECT_EQ( 0, stream.Seek( 7, SEEK_SET ) );
  char c;
  ASSERT_TRUE( stream.Get( c ) );
  EXPECT_EQ( '7', c );
  stream.Rewind();
  ASSERT_TRUE( stream.Get( c ) );
  EXPECT_EQ( '0', c );
}

} // namespace

// Kept bytes are replayed when reading goes back into them, for every kind of
// reader (a pipe, which cannot rewind, too); past the limit the stream reads
// on from its reader, which then rewinds as it can.
TEST_F( CompressedStreamTest, KeptBytesAreReplayedUpToTheLimit )
{
  const std::string pattern = Pattern();
  this->WritePlain( "plain.bin", pattern );
  this->WriteCompressed( "gzip.bin.gz", pattern, Compression::GZIP );
  this->WriteCompressed( "xz.bin.xz", pattern, Compression::XZ );
  std::vector<std::string> names = { "plain.bin", "gzip.bin", "xz.bin" };
  // The .Z entry is added only when gunzip exists; WriteGzip returns the name it wrote,
  // pipe.bin.Z.
  if ( HaveProgram( "gunzip" ) )
    names.push_back( this->WriteGzip( "pipe.bin.Z", pattern ) );
  for ( const std::string& name : names )
  {
    SCOPED_TRACE( name );
    CompressedStream stream;
    // Given the base names gzip.bin and xz.bin, OpenContent finds the suffixed files.
    ASSERT_TRUE( stream.OpenContent( this->PathOf( name ) ) );
    // Bytes read are kept up to 1000 in all, so seeking back into them needs no rewind of the
    // reader.
    stream.Keep( 1000 );
    std::string bytes( 600, '\0' );
    ASSERT_EQ( 600, stream.Read( &bytes[0], 1, 600 ) );
    EXPECT_EQ( pattern.substr( 0, 600 ), bytes );

    // Back within the kept bytes, on past them, and beyond the limit.
    const struct
    {
      long offset;
      int whence;
      long position;
    } steps[] = {
      { 10, SEEK_SET, 10 }, { 500, SEEK_CUR, 511 }, { 700, SEEK_SET, 700 }, { -600, SEEK_CUR, 101 }, { 3000, SEEK_SET, 3000 }
    };
    for ( const auto& step : steps )
    {
      // With kept bytes, Seek returns 0 on success. Trace from 600: SET 10; after Get at 10, CUR
      // 500 gives 511. SET 700 reads on past the 600 bytes read but within the limit; after Get at
      // 700, CUR -600 gives 101 from the kept bytes. SET 3000 lies past the 1000-byte limit.
      EXPECT_EQ( 0, stream.Seek( step.offset, step.whence ) ) << step.offset;
      EXPECT_EQ( step.position, stream.Tell() );
      char c;
      ASSERT_TRUE( stream.Get( c ) );
      EXPECT_EQ( PatternByte( step.position ), c ) << step.offset;
    }
    // Restart reopens by path and must succeed and return to 0 for every reader, the pipe
    // included.
    EXPECT_TRUE( stream.Restart( this->PathOf( name ) ) );
    EXPECT_EQ( 0, stream.Tell() );
    ASSERT_EQ( 600, stream.Read( &bytes[0], 1, 600 ) );
    EXPECT_EQ( pattern.substr( 0, 600 ), bytes );

    // Past the limit the kept bytes are dropped (the restart above went to
    // the reader): the reader reads on, and going back is its own rewind (a
    // pipe's is refused).
    std::string more( 2000, '\0' );
    // Reading 2000 more passes the 1000-byte limit again, ending at 2600.
    ASSERT_EQ( 2000, stream.Read( &more[0], 1, 2000 ) );
    EXPECT_EQ( pattern.substr( 600, 2000 ), more );
    EXPECT_EQ( 2600, stream.Tell() );
    // Names ending in Z are the pipe, whose rewind throws, so the checks stop there for it.
    if ( name.back() == 'Z' )
      continue;
    stream.Rewind();
    EXPECT_EQ( 0, stream.Tell() );
    char c;
    ASSERT_TRUE( stream.Get( c ) );
    EXPECT_EQ( PatternByte( 0 ), c );
  }
  // After every reader, pipes included, no child may remain.
  EXPECT_TRUE( NoChildProcess() );
}
