// A GoogleTest fixture with a fresh directory per test, removed afterwards,
// and helpers to fill it with plain, compressed (gzip, bzip2, xz and lzma,
// made with the libraries) and fixture files.
// Fixture files live in VEXA_TEST_DATA_DIR/files.

#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

namespace vexa_test
{

class ScratchDirectoryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/vexa-test-XXXXXX";
    ASSERT_NE( mkdtemp( pattern ), nullptr );
    this->m_Dir = pattern;
  }

  void TearDown() override { std::filesystem::remove_all( this->m_Dir ); }

  std::string PathOf( const std::string& name ) const { return ( this->m_Dir / name ).string(); }

  // Creates the parent directories too; returns the file's path.
  std::string WritePlain( const std::string& name, const std::string& content ) const
  {
    std::filesystem::create_directories( ( this->m_Dir / name ).parent_path() );
    std::ofstream( this->PathOf( name ), std::ios::binary ) << content;
    return this->PathOf( name );
  }

  std::string WriteGzip( const std::string& name, const std::string& content ) const
  {
    std::filesystem::create_directories( ( this->m_Dir / name ).parent_path() );
    gzFile file = gzopen( this->PathOf( name ).c_str(), "wb" );
    gzwrite( file, content.data(), static_cast<unsigned>( content.size() ) );
    gzclose( file );
    return this->PathOf( name );
  }

  // The compressed formats the libraries write.
  enum class Compression
  {
    GZIP,
    BZIP2,
    XZ,
    LZMA
  };

  // content compressed into the scratch file name; returns the file's path.
  std::string WriteCompressed( const std::string& name, const std::string& content, const Compression compression ) const
  {
    if ( compression == Compression::GZIP )
      return this->WriteGzip( name, content );
    return this->WritePlain( name, Compress( content, compression ) );
  }

  // content as bzip2, xz or lzma data.
  static std::string Compress( const std::string& content, const Compression compression )
  {
    std::string out( content.size() + content.size() / 50 + 1024, '\0' );
    if ( compression == Compression::BZIP2 )
    {
      unsigned int length = static_cast<unsigned int>( out.size() );
      EXPECT_EQ( BZ_OK, BZ2_bzBuffToBuffCompress( &out[0], &length, const_cast<char*>( content.data() ),
                                                  static_cast<unsigned int>( content.size() ), 9, 0, 0 ) );
      out.resize( length );
      return out;
    }

    lzma_stream stream = LZMA_STREAM_INIT;
    if ( compression == Compression::XZ )
    {
      EXPECT_EQ( LZMA_OK, lzma_easy_encoder( &stream, 1, LZMA_CHECK_CRC64 ) );
    }
    else
    {
      lzma_options_lzma options;
      lzma_lzma_preset( &options, 1 );
      EXPECT_EQ( LZMA_OK, lzma_alone_encoder( &stream, &options ) );
    }
    stream.next_in = reinterpret_cast<const uint8_t*>( content.data() );
    stream.avail_in = content.size();
    stream.next_out = reinterpret_cast<uint8_t*>( &out[0] );
    stream.avail_out = out.size();
    EXPECT_EQ( LZMA_STREAM_END, lzma_code( &stream, LZMA_FINISH ) );
    out.resize( out.size() - stream.avail_out );
    lzma_end( &stream );
    return out;
  }

  // The bytes of a scratch file.
  std::string Contents( const std::string& name ) const
  {
    std::ifstream file( this->PathOf( name ), std::ios::binary );
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string CopyFixture( const std::string& fixture, const std::string& name ) const
  {
    std::filesystem::create_directories( ( this->m_Dir / name ).parent_path() );
    std::filesystem::copy_file( FixturePath( fixture ), this->m_Dir / name );
    return this->PathOf( name );
  }

  static std::string FixturePath( const std::string& fixture )
  {
    return ( std::filesystem::path( VEXA_TEST_DATA_DIR ) / "files" / fixture ).string();
  }

  // True when PATH holds an executable of this name.
  static bool HaveProgram( const std::string& name )
  {
    const char* path = getenv( "PATH" );
    std::string rest = path ? path : "";
    while ( !rest.empty() )
    {
      const size_t colon = rest.find( ':' );
      const std::string directory = rest.substr( 0, colon );
      if ( !directory.empty() && !access( ( directory + "/" + name ).c_str(), X_OK ) )
        return true;
      rest = ( colon == std::string::npos ) ? std::string() : rest.substr( colon + 1 );
    }
    return false;
  }

  std::filesystem::path m_Dir;
};

} // namespace vexa_test
