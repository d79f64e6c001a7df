#include "io/files/CompressedStream.h"

#include "io/files/FileUtils.h"
#include "io/files/MountPoints.h"
#include "system/Console.h"
#include "system/Exception.h"
#include "system/ExitException.h"
#include "system/HostConsole.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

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

namespace vexa
{

const CompressedStream::ArchiveLookupEntry CompressedStream::ArchiveLookup[] = {
  { ".Z", "gunzip -c" },
  { ".gz", "gzip -cd" },
  { ".bz", "bzip -Q -cd" },
  { ".bz2", "bzip2 -cd" },
  { ".lzma", "xz -cd" },
  { ".xz", "xz -cd" },
  { nullptr, nullptr }
};

namespace
{

// zlib takes 32-bit lengths; larger transfers go in slices of this size.
const size_t ZlibSliceBytes = size_t( 1 ) << 30;

// The part of name from its last "." on, or empty.
std::string SuffixOf( const std::string& name )
{
  const size_t dot = name.rfind( '.' );
  return ( dot == std::string::npos ) ? std::string() : name.substr( dot );
}

bool IsCompressionSuffix( const std::string& suffix )
{
  for ( const CompressedStream::ArchiveLookupEntry* entry = CompressedStream::ArchiveLookup; entry->suffix; ++entry )
    {
    if ( suffix == entry->suffix )
      return true;
    }
  return false;
}

// Splits a table command at blanks into program and options.
std::vector<std::string> SplitCommand( const char* command )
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

void WaitForChild( const pid_t pid )
{
  int status = 0;
  while ( ( waitpid( pid, &status, 0 ) < 0 ) && ( errno == EINTR ) )
    {
    }
}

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

// Zlib

CompressedStream::Zlib::Zlib( const std::string& filename )
  : m_GzFile( gzopen( filename.c_str(), "rb" ) )
{
  if ( !this->m_GzFile )
    throw Exception( "could not open " + filename );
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

long
CompressedStream::Zlib::StaticSafeWrite( gzFile file, const void* data, size_t n )
{
  const char* const bytes = static_cast<const char*>( data );
  size_t total = 0;
  while ( total < n )
    {
    const unsigned int slice = static_cast<unsigned int>( std::min( n - total, ZlibSliceBytes ) );
    const int written = gzwrite( file, bytes + total, slice );
    if ( written < 0 )
      return written;
    total += written;
    if ( static_cast<unsigned int>( written ) < slice )
      break;
    }
  return static_cast<long>( total );
}

// Pipe

CompressedStream::Pipe::Pipe( const std::string& filename, const char* command )
  : File( nullptr ),
    m_ProcessId( -1 )
{
  std::vector<std::string> arguments = SplitCommand( command );
  arguments.push_back( filename );
  std::vector<char*> argv;
  for ( std::string& argument : arguments )
    argv.push_back( &argument[0] );
  argv.push_back( nullptr );

  // Only for the message: the program never sees this as one text.
  const std::string commandLine = std::string( command ) + " " + filename;

  errno = 0;
  int fds[2];
  if ( pipe2( fds, O_CLOEXEC ) != 0 )
    {
    HostConsole::PrintError( "ERROR: popen(\"%s\") returned NULL (errno=%d).\n", commandLine.c_str(), errno );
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

    error = posix_spawnp( &this->m_ProcessId, argv[0], &actions, &attributes, argv.data(), environ );
    if ( error )
      this->m_ProcessId = -1;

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
      WaitForChild( this->m_ProcessId );
    HostConsole::PrintError( "ERROR: popen(\"%s\") returned NULL (errno=%d).\n", commandLine.c_str(), error );
    throw Exception( "could not start " + commandLine );
    }
  this->m_BytesRead = 0;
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
  if ( this->m_ProcessId > 0 )
    {
    WaitForChild( this->m_ProcessId );
    this->m_ProcessId = -1;
    }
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

CompressedStream::CompressedStream( const std::string& path )
{
  this->Open( MountPoints::Translate( path ) );
}

CompressedStream::~CompressedStream()
{
  this->Close();
}

bool
CompressedStream::Open( const std::string& filename )
{
  this->Close();

  if ( StatTranslated( filename ) == 2 )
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
CompressedStream::OpenDecompressionPipe( const std::string& filename, const std::string& suffix, const ArchiveLookupEntry& entry )
{
  const std::string candidate = ( suffix == entry.suffix ) ? filename : filename + entry.suffix;

  struct stat status;
  if ( !stat( candidate.c_str(), &status ) && S_ISREG( status.st_mode ) )
    {
    if ( !strcmp( entry.suffix, ".gz" ) )
      this->m_Reader = SmartPointer<ReaderBase>( new Zlib( candidate ) );
    else
      this->m_Reader = SmartPointer<ReaderBase>( new Pipe( candidate, entry.command ) );
    }
  return this->IsValid();
}

void
CompressedStream::Close()
{
  if ( this->m_Reader )
    {
    this->m_Reader->Close();
    this->m_Reader = SmartPointer<ReaderBase>();
    }
}

void
CompressedStream::Rewind()
{
  if ( this->m_Reader )
    this->m_Reader->Rewind();
}

int
CompressedStream::Seek( long offset, int whence )
{
  return this->m_Reader ? this->m_Reader->Seek( offset, whence ) : -1;
}

long
CompressedStream::Read( void* data, size_t size, size_t count )
{
  return this->m_Reader ? this->m_Reader->Read( data, size, count ) : 0;
}

bool
CompressedStream::Get( char& c )
{
  return this->m_Reader && this->m_Reader->Get( c );
}

long
CompressedStream::Tell() const
{
  return this->m_Reader ? this->m_Reader->Tell() : 0;
}

bool
CompressedStream::Feof() const
{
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
  return StatTranslated( MountPoints::Translate( path ), status );
}

int
CompressedStream::StatTranslated( const std::string& path, struct stat* status )
{
  const std::string base = GetBaseName( path );

  struct stat baseStatus;
  const bool baseExists = !stat( base.c_str(), &baseStatus );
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
    if ( !stat( ( base + entry->suffix ).c_str(), &compressedStatus ) )
      {
      if ( status )
        *status = compressedStatus;
      return baseExists ? 2 : 1;
      }
    }

  return baseExists ? 0 : -1;
}

} // namespace vexa
