#include "io/files/CompressedStream.h"

#include "io/files/FileTrail.h"
#include "io/files/FileUtils.h"
#include "system/Console.h"
#include "system/Exception.h"
#include "system/ExitException.h"
#include "system/HostConsole.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#ifdef _WIN32
// bzlib.h brings in windows.h; keep its min/max macros and rarely used parts out.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#endif
#include <bzlib.h>
#include <lzma.h>

#ifdef _WIN32
#include <io.h>
#else
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
// Shared libraries on macOS reach the environment only through this call.
#include <crt_externs.h>
#define environ ( *_NSGetEnviron() )
#else
extern char** environ;
#endif
#endif

namespace vexa
{

const CompressedStream::ArchiveLookupEntry CompressedStream::ArchiveLookup[] = {
  { ".Z", "gunzip -c" }, { ".gz", "gzip -cd" }, { ".bz", "bzip -Q -cd" }, { ".bz2", "bzip2 -cd" },
  { ".lzma", "xz -cd" }, { ".xz", "xz -cd" },   { nullptr, nullptr }
};

namespace
{

// zlib takes 32-bit lengths; larger transfers go in slices of this size.
const size_t ZlibSliceBytes = size_t( 1 ) << 30;

// The part of name from its last "." on, or empty.
std::string
SuffixOf( const std::string& name )
{
  const size_t dot = name.rfind( '.' );
  return ( dot == std::string::npos ) ? std::string() : name.substr( dot );
}

bool
IsCompressionSuffix( const std::string& suffix )
{
  for ( const CompressedStream::ArchiveLookupEntry* entry = CompressedStream::ArchiveLookup; entry->suffix; ++entry )
  {
    if ( suffix == entry->suffix )
      return true;
  }
  return false;
}

// Compressed input is read from the file in blocks of this size.
const size_t InputBlockBytes = size_t( 1 ) << 16;

// The in-process formats, as told by a file's suffix or by its first bytes.
enum class Format
{
  PLAIN,
  GZIP,
  BZIP2,
  // xz, and the older lzma format, which the decoder tells apart itself.
  XZ
};

Format
FormatOfSuffix( const char* suffix )
{
  if ( !strcmp( suffix, ".gz" ) )
    return Format::GZIP;
  if ( !strcmp( suffix, ".bz" ) || !strcmp( suffix, ".bz2" ) )
    return Format::BZIP2;
  if ( !strcmp( suffix, ".lzma" ) || !strcmp( suffix, ".xz" ) )
    return Format::XZ;
  return Format::PLAIN;
}

// The signatures: gzip's two bytes; bzip2's "BZh", the block size digit and
// the magic of the first block (or of the end of an empty stream); xz's six
// bytes. Anything else, including the older lzma format, which has no
// signature, is plain.
Format
FormatOfContent( const unsigned char* head, const size_t length )
{
  if ( length >= 2 && head[0] == 0x1f && head[1] == 0x8b )
    return Format::GZIP;
  if ( length >= 10 && !memcmp( head, "BZh", 3 ) && head[3] >= '1' && head[3] <= '9' &&
       ( !memcmp( head + 4, "\x31\x41\x59\x26\x53\x59", 6 ) || !memcmp( head + 4, "\x17\x72\x45\x38\x50\x90", 6 ) ) )
    return Format::BZIP2;
  if ( length >= 6 && !memcmp( head,
                               "\xfd"
                               "7zXZ\x00",
                               6 ) )
    return Format::XZ;
  return Format::PLAIN;
}

#ifndef _WIN32
// Splits a table command at blanks into program and options.
std::vector<std::string>
SplitCommand( const char* command )
{
  std::vector<std::string> words;
  std::string word;
  for ( const char* c = command; *c; ++c )
  {
    if ( *c == ' ' )
    {
      if ( !word.empty() )
        words.push_back( word );
      word.clear();
    }
    else
    {
      word += *c;
    }
  }
  if ( !word.empty() )
    words.push_back( word );
  return words;
}

void
WaitForChild( const pid_t pid )
{
  int status = 0;
  while ( ( waitpid( pid, &status, 0 ) < 0 ) && ( errno == EINTR ) )
  {
  }
}

// Marks a descriptor not to be inherited by programs this process starts.
bool
SetCloseOnExec( const int descriptor )
{
  const int flags = fcntl( descriptor, F_GETFD );
  return ( flags >= 0 ) && ( fcntl( descriptor, F_SETFD, flags | FD_CLOEXEC ) == 0 );
}
#endif

} // namespace

void
CompressedStream::ReaderBase::Rewind()
{
  this->m_BytesRead = 0;
}

int
CompressedStream::ReaderBase::Seek( long offset, int whence )
{
  if ( whence == SEEK_SET )
    this->Rewind();

  char buffer[8192];
  while ( offset > 0 )
  {
    const size_t chunk = std::min<size_t>( offset, sizeof( buffer ) );
    const long got = this->Read( buffer, 1, chunk );
    if ( got <= 0 )
      break;
    offset -= got;
  }
  return static_cast<int>( this->m_BytesRead );
}

// File

CompressedStream::File::File( const std::string& filename )
  : m_File( FileUtils::OpenStreamForReading( filename ) )
{
  if ( !this->m_File )
    throw Exception( "could not open " + filename );
}

CompressedStream::File::~File()
{
  this->Close();
}

void
CompressedStream::File::Close()
{
  if ( this->m_File )
  {
    fclose( this->m_File );
    this->m_File = nullptr;
  }
}

void
CompressedStream::File::Rewind()
{
  if ( this->m_File )
    rewind( this->m_File );
  this->ReaderBase::Rewind();
}

int
CompressedStream::File::Seek( long offset, int whence )
{
  if ( !this->m_File )
    return -1;
  return fseek( this->m_File, offset, whence );
}

long
CompressedStream::File::Read( void* data, size_t size, size_t count )
{
  if ( !this->m_File )
    return 0;
  const size_t items = fread( data, size, count, this->m_File );
  this->m_BytesRead += items * size;
  return static_cast<long>( items );
}

bool
CompressedStream::File::Get( char& c )
{
  if ( !this->m_File )
    return false;
  const int value = fgetc( this->m_File );
  if ( value == EOF )
    return false;
  c = static_cast<char>( value );
  ++this->m_BytesRead;
  return true;
}

long
CompressedStream::File::Tell() const
{
  return this->m_File ? ftell( this->m_File ) : 0;
}

bool
CompressedStream::File::Feof() const
{
  return !this->m_File || feof( this->m_File );
}

FILE*
CompressedStream::File::TakeFile()
{
  FILE* const file = this->m_File;
  if ( file )
    rewind( file );
  this->m_File = nullptr;
  this->ReaderBase::Rewind();
  return file;
}

// Zlib

CompressedStream::Zlib::Zlib( const std::string& filename )
  : m_GzFile( nullptr )
{
  // Opened like plain files, so that a FIFO cannot block the reader.
  const int descriptor = FileUtils::OpenForReading( filename );
  if ( descriptor >= 0 )
  {
    this->m_GzFile = gzdopen( descriptor, "rb" );
    if ( !this->m_GzFile )
      close( descriptor );
  }
  if ( !this->m_GzFile )
    throw Exception( "could not open " + filename );
  // Larger than zlib's default: archives are read in large blocks.
  gzbuffer( this->m_GzFile, 1 << 17 );
}

CompressedStream::Zlib::Zlib( FILE* const file )
  : m_GzFile( nullptr )
{
  // zlib reads from a descriptor of its own: the stream's, duplicated (not
  // opened again), at the start of the file.
  const int descriptor = file ? dup( fileno( file ) ) : -1;
  if ( file )
    fclose( file );
  if ( ( descriptor >= 0 ) && ( lseek( descriptor, 0, SEEK_SET ) == 0 ) )
    this->m_GzFile = gzdopen( descriptor, "rb" );
  if ( !this->m_GzFile )
  {
    if ( descriptor >= 0 )
      close( descriptor );
    throw Exception( "could not start decoding gzip data" );
  }
  gzbuffer( this->m_GzFile, 1 << 17 );
}

CompressedStream::Zlib::~Zlib()
{
  this->Close();
}

void
CompressedStream::Zlib::Close()
{
  if ( this->m_GzFile )
  {
    gzclose( this->m_GzFile );
    this->m_GzFile = nullptr;
  }
}

void
CompressedStream::Zlib::Rewind()
{
  if ( this->m_GzFile )
    gzrewind( this->m_GzFile );
  this->ReaderBase::Rewind();
}

int
CompressedStream::Zlib::Seek( long offset, int whence )
{
  if ( !this->m_GzFile )
    return -1;
  return static_cast<int>( gzseek( this->m_GzFile, offset, whence ) );
}

long
CompressedStream::Zlib::Read( void* data, size_t size, size_t count )
{
  if ( !this->m_GzFile || !size || !count || ( count > SIZE_MAX / size ) )
    return 0;

  const size_t wanted = size * count;
  char* const bytes = static_cast<char*>( data );
  size_t total = 0;
  while ( total < wanted )
  {
    const unsigned int slice = static_cast<unsigned int>( std::min( wanted - total, ZlibSliceBytes ) );
    const int got = gzread( this->m_GzFile, bytes + total, slice );
    if ( got < 0 )
      return got;
    total += got;
    if ( static_cast<unsigned int>( got ) < slice )
      break;
  }
  this->m_BytesRead += total;
  return static_cast<long>( total / size );
}

bool
CompressedStream::Zlib::Get( char& c )
{
  if ( !this->m_GzFile )
    return false;
  const int value = gzgetc( this->m_GzFile );
  if ( value < 0 )
    return false;
  c = static_cast<char>( value );
  ++this->m_BytesRead;
  return true;
}

long
CompressedStream::Zlib::Tell() const
{
  return this->m_GzFile ? static_cast<long>( gztell( this->m_GzFile ) ) : 0;
}

bool
CompressedStream::Zlib::Feof() const
{
  return !this->m_GzFile || gzeof( this->m_GzFile );
}

// Decoder

// One stream library: decodes compressed input, handed over as a block that
// stays valid until it is used up, into the caller's buffer.
class CompressedStream::Decoder::Codec
{
public:
  // How a step of decoding ended.
  enum class Step
  {
    MORE,
    STREAM_END,
    FAILED
  };

  virtual ~Codec() = default;

  // Prepares for a stream at the start of the file (ending one under way);
  // false when the library cannot.
  virtual bool Start() = 0;

  // Decodes from the input into out, at most outSize bytes; produced is set
  // to the bytes written. inputEnded tells that the input held is all there is.
  virtual Step Decode( char* out, size_t outSize, size_t& produced, bool inputEnded ) = 0;

  void SetInput( const unsigned char* input, const size_t available )
  {
    this->m_Input = input;
    this->m_Available = available;
  }

  size_t Available() const { return this->m_Available; }

protected:
  // Compressed input not yet decoded.
  const unsigned char* m_Input = nullptr;
  size_t m_Available = 0;
};

CompressedStream::Decoder::Decoder( FILE* const file, std::unique_ptr<Codec> codec )
  : m_File( file ),
    m_Codec( std::move( codec ) ),
    m_InputBuffer( new unsigned char[InputBlockBytes] )
{
  if ( !this->m_File )
    throw Exception( "could not open the file" );
  if ( !this->m_Codec->Start() )
  {
    fclose( this->m_File );
    throw Exception( "could not start decoding" );
  }
}

CompressedStream::Decoder::~Decoder()
{
  this->Close();
}

void
CompressedStream::Decoder::Close()
{
  if ( this->m_File )
  {
    fclose( this->m_File );
    this->m_File = nullptr;
  }
}

void
CompressedStream::Decoder::Rewind()
{
  this->ReaderBase::Rewind();
  if ( !this->m_File )
    return;
  rewind( this->m_File );
  this->m_Codec->SetInput( nullptr, 0 );
  this->m_InputEnded = this->m_StreamEnded = false;
  this->m_Failed = !this->m_Codec->Start();
}

int
CompressedStream::Decoder::Seek( long offset, int whence )
{
  // A target ahead of the current position is reached by skipping from here.
  if ( whence == SEEK_SET && offset >= 0 && static_cast<uint64_t>( offset ) >= this->m_BytesRead )
    return this->ReaderBase::Seek( static_cast<long>( offset - this->m_BytesRead ), SEEK_CUR );
  return this->ReaderBase::Seek( offset, whence );
}

void
CompressedStream::Decoder::FillInput()
{
  const size_t got = fread( this->m_InputBuffer.get(), 1, InputBlockBytes, this->m_File );
  this->m_Codec->SetInput( this->m_InputBuffer.get(), got );
  if ( !got )
    this->m_InputEnded = true;
}

long
CompressedStream::Decoder::Read( void* data, size_t size, size_t count )
{
  if ( !this->m_File || !size || !count || ( count > SIZE_MAX / size ) )
    return 0;
  if ( this->m_Failed )
    return -1;

  const size_t wanted = size * count;
  char* const bytes = static_cast<char*>( data );
  size_t total = 0;
  while ( ( total < wanted ) && !this->m_StreamEnded )
  {
    if ( !this->m_Codec->Available() && !this->m_InputEnded )
      this->FillInput();

    const size_t availableBefore = this->m_Codec->Available();
    size_t produced = 0;
    const Codec::Step step = this->m_Codec->Decode( bytes + total, wanted - total, produced, this->m_InputEnded );
    total += produced;

    // Without progress and without more input to come, the data ends before
    // its stream does: the file is truncated.
    const size_t available = this->m_Codec->Available();
    const bool stalled = !produced && ( available == availableBefore ) && ( this->m_InputEnded || available );
    if ( ( step == Codec::Step::FAILED ) || ( ( step == Codec::Step::MORE ) && stalled ) )
    {
      this->m_Failed = true;
      return -1;
    }
    if ( step == Codec::Step::STREAM_END )
      this->m_StreamEnded = true;
  }

  this->m_BytesRead += total;
  return static_cast<long>( total / size );
}

bool
CompressedStream::Decoder::Get( char& c )
{
  return this->Read( &c, 1, 1 ) == 1;
}

long
CompressedStream::Decoder::Tell() const
{
  return static_cast<long>( this->m_BytesRead );
}

bool
CompressedStream::Decoder::Feof() const
{
  return !this->m_File || this->m_StreamEnded || this->m_Failed;
}

namespace
{

class Bzip2Codec : public CompressedStream::Decoder::Codec
{
public:
  ~Bzip2Codec() override { this->End(); }

  bool Start() override
  {
    this->End();
    this->m_Stream = bz_stream();
    this->m_Started = ( BZ2_bzDecompressInit( &this->m_Stream, 0, 0 ) == BZ_OK );
    this->m_Concatenated = false;
    this->m_Fresh = true;
    return this->m_Started;
  }

  Step Decode( char* out, size_t outSize, size_t& produced, bool inputEnded ) override
  {
    if ( !this->m_Started )
      return Step::FAILED;
    // After a stream that ended where the file does, there is no next one.
    const bool fresh = this->m_Fresh;
    if ( fresh && this->m_Concatenated && !this->m_Available && inputEnded )
      return Step::STREAM_END;

    // The input block is far below the library's 32-bit limit.
    const unsigned int room = static_cast<unsigned int>( std::min<size_t>( outSize, UINT_MAX ) );
    this->m_Stream.next_in = const_cast<char*>( reinterpret_cast<const char*>( this->m_Input ) );
    this->m_Stream.avail_in = static_cast<unsigned int>( this->m_Available );
    this->m_Stream.next_out = out;
    this->m_Stream.avail_out = room;
    const int result = BZ2_bzDecompress( &this->m_Stream );
    produced = room - this->m_Stream.avail_out;
    if ( this->m_Stream.avail_in != this->m_Available )
      this->m_Fresh = false;
    this->SetInput( reinterpret_cast<const unsigned char*>( this->m_Stream.next_in ), this->m_Stream.avail_in );

    if ( result == BZ_STREAM_END )
    {
      if ( !this->m_Available && inputEnded )
        return Step::STREAM_END;
      // Another stream may follow in the same file.
      if ( !this->Start() )
        return Step::FAILED;
      this->m_Concatenated = true;
      return Step::MORE;
    }
    // After the first stream, data that is not bzip2 is trailing garbage and
    // ends the input, as the bzip2 program treats it.
    if ( result == BZ_DATA_ERROR_MAGIC && this->m_Concatenated && fresh )
      return Step::STREAM_END;
    return ( result == BZ_OK ) ? Step::MORE : Step::FAILED;
  }

private:
  void End()
  {
    if ( this->m_Started )
      BZ2_bzDecompressEnd( &this->m_Stream );
    this->m_Started = false;
  }

  bz_stream m_Stream = bz_stream();
  bool m_Started = false;
  // Whether a stream has ended before the current one.
  bool m_Concatenated = false;
  // No byte of the current stream has been decoded yet.
  bool m_Fresh = true;
};

class LzmaCodec : public CompressedStream::Decoder::Codec
{
public:
  ~LzmaCodec() override { lzma_end( &this->m_Stream ); }

  bool Start() override
  {
    // Concatenated xz streams are read as one, as the xz program does.
    lzma_end( &this->m_Stream );
    this->m_Stream = LZMA_STREAM_INIT;
    return lzma_auto_decoder( &this->m_Stream, CompressedStream::Lzma::MemoryLimit, LZMA_CONCATENATED ) == LZMA_OK;
  }

  Step Decode( char* out, size_t outSize, size_t& produced, bool inputEnded ) override
  {
    this->m_Stream.next_in = this->m_Input;
    this->m_Stream.avail_in = this->m_Available;
    this->m_Stream.next_out = reinterpret_cast<uint8_t*>( out );
    this->m_Stream.avail_out = outSize;
    const lzma_ret result = lzma_code( &this->m_Stream, inputEnded ? LZMA_FINISH : LZMA_RUN );
    produced = outSize - this->m_Stream.avail_out;
    this->SetInput( this->m_Stream.next_in, this->m_Stream.avail_in );

    if ( result == LZMA_STREAM_END )
      return Step::STREAM_END;
    return ( result == LZMA_OK ) ? Step::MORE : Step::FAILED;
  }

private:
  lzma_stream m_Stream = LZMA_STREAM_INIT;
};

} // namespace

CompressedStream::Bzip2::Bzip2( FILE* const file )
  : Decoder( file, std::unique_ptr<Codec>( new Bzip2Codec() ) )
{
}

CompressedStream::Lzma::Lzma( FILE* const file )
  : Decoder( file, std::unique_ptr<Codec>( new LzmaCodec() ) )
{
}

// Pipe

CompressedStream::Pipe::Pipe( const std::string& filename, const char* command )
  : File( nullptr ),
    m_ProcessId( -1 )
{
#ifdef _WIN32
  HostConsole::PrintError( "ERROR: cannot read \"%s\": its decompressor (%s) cannot be started on this platform.\n",
                           filename.c_str(), command );
  throw Exception( "no external decompressor on this platform" );
#else
  std::vector<std::string> arguments = SplitCommand( command );
  arguments.push_back( FileTrail::Locate( filename ) );
  std::vector<char*> argv;
  for ( std::string& argument : arguments )
    argv.push_back( &argument[0] );
  argv.push_back( nullptr );

  // Only for the message: the program never sees this as one text.
  const std::string commandLine = std::string( command ) + " " + filename;

  // Neither end may leak into programs started later (the decompressor
  // itself gets the write end as its standard output only).
  errno = 0;
  int fds[2];
  if ( pipe( fds ) != 0 )
  {
    HostConsole::PrintError( "ERROR: popen(\"%s\") returned NULL (errno=%d).\n", commandLine.c_str(), errno );
    throw Exception( "could not create pipe" );
  }
  if ( !SetCloseOnExec( fds[0] ) || !SetCloseOnExec( fds[1] ) )
  {
    const int error = errno;
    close( fds[0] );
    close( fds[1] );
    HostConsole::PrintError( "ERROR: popen(\"%s\") returned NULL (errno=%d).\n", commandLine.c_str(), error );
    throw Exception( "could not create pipe" );
  }

  // With standard output closed in this process the write end could be fd 1,
  // which the child's dup2 would then leave marked close-on-exec.
  if ( fds[1] <= STDERR_FILENO )
  {
    const int moved = fcntl( fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1 );
    close( fds[1] );
    fds[1] = moved;
  }

  int error = ( fds[1] < 0 ) ? errno : 0;
  if ( !error )
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init( &actions );
    posix_spawn_file_actions_adddup2( &actions, fds[1], STDOUT_FILENO );
    posix_spawn_file_actions_addopen( &actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0 );

    // The decompressor must end when the reader stops early, whatever signal
    // handling the host process has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init( &attributes );
    sigset_t defaults;
    sigemptyset( &defaults );
    sigaddset( &defaults, SIGPIPE );
    posix_spawnattr_setsigdefault( &attributes, &defaults );
    sigset_t mask;
    sigemptyset( &mask );
    posix_spawnattr_setsigmask( &attributes, &mask );
    posix_spawnattr_setflags( &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK );

    pid_t processId = -1;
    error = posix_spawnp( &processId, argv[0], &actions, &attributes, argv.data(), environ );
    this->m_ProcessId = error ? -1 : processId;

    posix_spawnattr_destroy( &attributes );
    posix_spawn_file_actions_destroy( &actions );
    close( fds[1] );
  }

  if ( !error )
  {
    this->m_File = fdopen( fds[0], "rb" );
    if ( !this->m_File )
      error = errno;
  }

  if ( error )
  {
    if ( !this->m_File )
      close( fds[0] );
    if ( this->m_ProcessId > 0 )
      WaitForChild( static_cast<pid_t>( this->m_ProcessId ) );
    HostConsole::PrintError( "ERROR: popen(\"%s\") returned NULL (errno=%d).\n", commandLine.c_str(), error );
    throw Exception( "could not start " + commandLine );
  }
  FileTrail::NoteOpened( filename );
  this->m_BytesRead = 0;
#endif
}

CompressedStream::Pipe::~Pipe()
{
  this->Close();
}

void
CompressedStream::Pipe::Close()
{
  // Closing the read end first makes a decompressor that is still writing
  // end on the broken pipe, so the wait below returns.
  this->File::Close();
#ifndef _WIN32
  if ( this->m_ProcessId > 0 )
  {
    WaitForChild( static_cast<pid_t>( this->m_ProcessId ) );
    this->m_ProcessId = -1;
  }
#endif
}

void
CompressedStream::Pipe::Rewind()
{
  StdErr << "CompressedStream::Pipe::Rewind() is not implemented\n";
  throw ExitException( 1 );
}

int
CompressedStream::Pipe::Seek( long offset, int whence )
{
  return this->ReaderBase::Seek( offset, whence );
}

long
CompressedStream::Pipe::Tell() const
{
  return static_cast<long>( this->m_BytesRead );
}

// CompressedStream

namespace
{

// A decoder of the in-process format reading an open file stream at its
// start, which it takes over; throws (the stream closed) when decoding
// cannot start.
SmartPointer<CompressedStream::ReaderBase>
MakeDecoder( const Format format, FILE* const file )
{
  switch ( format )
  {
    case Format::GZIP:
      return SmartPointer<CompressedStream::ReaderBase>( new CompressedStream::Zlib( file ) );
    case Format::BZIP2:
      return SmartPointer<CompressedStream::ReaderBase>( new CompressedStream::Bzip2( file ) );
    case Format::XZ:
      return SmartPointer<CompressedStream::ReaderBase>( new CompressedStream::Lzma( file ) );
    case Format::PLAIN:
      break;
  }
  if ( file )
    fclose( file );
  throw Exception( "plain data has no decoder" );
}

// A reader of path for the in-process format; throws when the file cannot be
// opened or decoding cannot start.
SmartPointer<CompressedStream::ReaderBase>
MakeReader( const Format format, const std::string& path )
{
  switch ( format )
  {
    case Format::GZIP:
      return SmartPointer<CompressedStream::ReaderBase>( new CompressedStream::Zlib( path ) );
    case Format::PLAIN:
      return SmartPointer<CompressedStream::ReaderBase>( new CompressedStream::File( path ) );
    default:
      return MakeDecoder( format, FileUtils::OpenStreamForReading( path ) );
  }
}

} // namespace

CompressedStream::CompressedStream( const std::string& path )
{
  this->Open( path );
}

CompressedStream::~CompressedStream()
{
  this->Close();
}

bool
CompressedStream::Open( const std::string& filename )
{
  this->Close();

  if ( Stat( filename ) == 2 )
    StdErr << "WARNING: file '" << filename << "' exists both compressed and uncompressed!\n";

  const std::string suffix = SuffixOf( filename );
  const bool namedCompressed = IsCompressionSuffix( suffix );
  this->m_Compressed = namedCompressed;

  if ( !namedCompressed )
  {
    try
    {
      this->m_Reader = SmartPointer<ReaderBase>( new File( filename ) );
    }
    catch ( ... )
    {
    }
  }

  if ( !this->m_Reader )
  {
    try
    {
      for ( const ArchiveLookupEntry* entry = ArchiveLookup; entry->suffix; ++entry )
      {
        if ( this->OpenDecompressionPipe( filename, suffix, *entry ) )
          break;
      }
      this->m_Compressed = true;
    }
    catch ( ... )
    {
      this->m_Reader = SmartPointer<ReaderBase>();
      this->m_Compressed = namedCompressed;
    }
  }

  return this->IsValid();
}

bool
CompressedStream::OpenContent( const std::string& filename )
{
  if ( !this->Open( filename ) || this->m_Compressed )
    return this->IsValid();

  unsigned char head[10] = {};
  const long got = this->Read( head, 1, sizeof( head ) );
  const Format format = FormatOfContent( head, got > 0 ? static_cast<size_t>( got ) : 0 );
  if ( format == Format::PLAIN )
  {
    this->Rewind();
    return true;
  }

  // The file as it was opened goes on to the decoder.
  FILE* const file = this->m_Reader->TakeFile();
  this->Close();
  try
  {
    this->m_Reader = MakeDecoder( format, file );
    this->m_Compressed = true;
  }
  catch ( ... )
  {
  }
  return this->IsValid();
}

void
CompressedStream::Keep( const size_t limit )
{
  this->StopKeeping();
  if ( this->m_Reader )
    this->m_KeepLimit = limit;
}

void
CompressedStream::NoteKept( const char* bytes, const size_t count )
{
  if ( this->m_Kept.size() + count > this->m_KeepLimit )
  {
    this->StopKeeping();
    return;
  }
  this->m_Kept.append( bytes, count );
  this->m_Position += count;
}

void
CompressedStream::StopKeeping()
{
  this->m_KeepLimit = 0;
  this->m_Position = 0;
  std::string().swap( this->m_Kept );
}

bool
CompressedStream::OpenDecompressionPipe( const std::string& filename, const std::string& suffix, const ArchiveLookupEntry& entry )
{
  const std::string candidate = ( suffix == entry.suffix ) ? filename : filename + entry.suffix;

  struct stat status;
  if ( !stat( FileTrail::Locate( candidate ).c_str(), &status ) && S_ISREG( status.st_mode ) )
  {
    const Format format = FormatOfSuffix( entry.suffix );
    if ( format == Format::PLAIN )
      this->m_Reader = SmartPointer<ReaderBase>( new Pipe( candidate, entry.command ) );
    else
      this->m_Reader = MakeReader( format, candidate );
  }
  return this->IsValid();
}

void
CompressedStream::Close()
{
  this->StopKeeping();
  if ( this->m_Reader )
  {
    this->m_Reader->Close();
    this->m_Reader = SmartPointer<ReaderBase>();
  }
}

void
CompressedStream::Rewind()
{
  if ( this->m_KeepLimit )
    this->m_Position = 0;
  else if ( this->m_Reader )
    this->m_Reader->Rewind();
}

bool
CompressedStream::Restart( const std::string& path )
{
  if ( this->m_KeepLimit )
  {
    this->m_Position = 0;
    return true;
  }
  if ( this->m_Reader && this->m_Reader->CanRewind() )
  {
    this->m_Reader->Rewind();
    return true;
  }
  return this->OpenContent( path );
}

int
CompressedStream::Seek( long offset, int whence )
{
  if ( !this->m_Reader )
    return -1;
  if ( this->m_KeepLimit && ( whence != SEEK_END ) )
  {
    const long long target = ( whence == SEEK_SET ) ? offset : static_cast<long long>( this->m_Position ) + offset;
    if ( ( target >= 0 ) && ( target <= static_cast<long long>( this->m_Kept.size() ) ) )
    {
      this->m_Position = static_cast<size_t>( target );
      return 0;
    }
    if ( target > 0 )
    {
      // Forward past the kept bytes: read on while keeping what fits, then
      // let the reader seek the rest of the way.
      char buffer[8192];
      while ( this->m_KeepLimit && ( this->Tell() < target ) )
      {
        const long got =
          this->Read( buffer, 1, static_cast<size_t>( std::min<long long>( sizeof( buffer ), target - this->Tell() ) ) );
        if ( got <= 0 )
          break;
      }
      if ( !this->m_KeepLimit && ( this->Tell() < target ) )
        this->m_Reader->Seek( static_cast<long>( target - this->Tell() ), SEEK_CUR );
      return ( this->Tell() == target ) ? 0 : -1;
    }
  }
  // The reader stands at the end of the kept bytes.
  if ( this->m_KeepLimit && ( whence == SEEK_CUR ) )
    offset += static_cast<long>( this->m_Position ) - static_cast<long>( this->m_Kept.size() );
  this->StopKeeping();
  return this->m_Reader->Seek( offset, whence );
}

long
CompressedStream::Read( void* data, size_t size, size_t count )
{
  if ( !this->m_Reader )
    return 0;
  if ( !this->m_KeepLimit )
    return this->m_Reader->Read( data, size, count );
  if ( !size || !count || ( count > SIZE_MAX / size ) )
    return 0;

  const size_t wanted = size * count;
  char* const bytes = static_cast<char*>( data );
  size_t total = std::min( wanted, this->m_Kept.size() - this->m_Position );
  std::memcpy( bytes, this->m_Kept.data() + this->m_Position, total );
  this->m_Position += total;
  if ( total < wanted )
  {
    const long got = this->m_Reader->Read( bytes + total, 1, wanted - total );
    if ( ( got < 0 ) && !total )
      return got;
    if ( got > 0 )
    {
      this->NoteKept( bytes + total, static_cast<size_t>( got ) );
      total += static_cast<size_t>( got );
    }
  }
  return static_cast<long>( total / size );
}

bool
CompressedStream::Get( char& c )
{
  if ( !this->m_Reader )
    return false;
  if ( !this->m_KeepLimit )
    return this->m_Reader->Get( c );
  if ( this->m_Position < this->m_Kept.size() )
  {
    c = this->m_Kept[this->m_Position++];
    return true;
  }
  if ( !this->m_Reader->Get( c ) )
    return false;
  this->NoteKept( &c, 1 );
  return true;
}

long
CompressedStream::Tell() const
{
  if ( this->m_KeepLimit )
    return static_cast<long>( this->m_Position );
  return this->m_Reader ? this->m_Reader->Tell() : 0;
}

bool
CompressedStream::Feof() const
{
  if ( this->m_KeepLimit && ( this->m_Position < this->m_Kept.size() ) )
    return false;
  return !this->m_Reader || this->m_Reader->Feof();
}

std::string
CompressedStream::GetBaseName( const std::string& path )
{
  const std::string suffix = SuffixOf( path );
  if ( IsCompressionSuffix( suffix ) )
    return path.substr( 0, path.size() - suffix.size() );
  return path;
}

int
CompressedStream::Stat( const std::string& path, struct stat* status )
{
  const std::string base = GetBaseName( path );

  struct stat baseStatus;
  const bool baseExists = !stat( FileTrail::Locate( base ).c_str(), &baseStatus );
  if ( status )
  {
    if ( baseExists )
      *status = baseStatus;
    else
      memset( status, 0, sizeof( *status ) );
  }

  for ( const ArchiveLookupEntry* entry = ArchiveLookup; entry->suffix; ++entry )
  {
    struct stat compressedStatus;
    if ( !stat( FileTrail::Locate( base + entry->suffix ).c_str(), &compressedStatus ) )
    {
      if ( status )
        *status = compressedStatus;
      return baseExists ? 2 : 1;
    }
  }

  return baseExists ? 0 : -1;
}

} // namespace vexa
