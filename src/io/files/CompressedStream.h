#pragma once

// vexa::CompressedStream: sequential reading of a file that is stored plain or
// compressed, named with or without its compression suffix.
//
// Open(name) looks for the plain file first (unless the name itself ends in a
// compression suffix) and then for name + suffix in the order of ArchiveLookup;
// gzip files are read in-process with zlib, the other formats through an
// external decompressor whose standard output is read as the stream. The
// decompressor is started directly (no command interpreter) with the file name
// as its last, separate argument, so no file name can change which program
// runs or which options it gets; the process is reaped when the stream closes.
//
// Suffixes are compared exactly (".GZ" is not compressed). The reader is held
// through a shared pointer, so copies of a stream share one reader; a reader
// that one copy has closed reads nothing further (no operation on it fails).
//
// Stat(path) tells whether a file exists plain (0), only compressed (1), in
// both forms (2) or not at all (-1), after translating mount points.

#include "system/SmartPointer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

namespace vexa
{

class CompressedStream
{
public:
  // One row of the suffix table: the suffix and the decompressor's program
  // with its options, separated by blanks (the file name is appended).
  struct ArchiveLookupEntry
  {
    const char* suffix;
    const char* command;
  };

  // The known suffixes in probing order, ended by an entry of two nulls.
  static const ArchiveLookupEntry ArchiveLookup[];

  // A source of bytes that counts what it delivered.
  class ReaderBase
  {
  public:
    ReaderBase() = default;
    ReaderBase( const ReaderBase& ) = delete;
    ReaderBase& operator=( const ReaderBase& ) = delete;
    virtual ~ReaderBase() = default;

    virtual void Close() = 0;

    // Back to the start; the counter restarts at 0.
    virtual void Rewind();

    // For readers that cannot seek: whence SEEK_SET rewinds first, then a
    // positive offset is read and discarded in 8 KiB chunks (any other whence
    // skips forward from the current position). Returns the counter.
    virtual int Seek( long offset, int whence );

    // Reads count items of size bytes; returns the number of whole items read
    // (a negative result is the decompression library's error code).
    virtual long Read( void* data, size_t size, size_t count ) = 0;

    // One byte; false at the end of the data.
    virtual bool Get( char& c ) = 0;

    virtual long Tell() const = 0;

    virtual bool Feof() const = 0;

  protected:
    // Bytes delivered so far.
    uint64_t m_BytesRead = 0;
  };

  // A plain file.
  class File : public ReaderBase
  {
  public:
    explicit File( const std::string& filename );
    ~File() override;

    void Close() override;
    void Rewind() override;
    int Seek( long offset, int whence ) override;
    long Read( void* data, size_t size, size_t count ) override;
    bool Get( char& c ) override;
    long Tell() const override;
    bool Feof() const override;

  protected:
    // Takes over an open stream (null when it could not be opened).
    explicit File( FILE* const file )
      : m_File( file )
    {
    }

    FILE* m_File;
  };

  // A gzip file read in-process.
  class Zlib : public ReaderBase
  {
  public:
    explicit Zlib( const std::string& filename );
    ~Zlib() override;

    void Close() override;
    void Rewind() override;
    int Seek( long offset, int whence ) override;

    // Reads in slices of at most 1 GiB, the library taking 32-bit lengths.
    long Read( void* data, size_t size, size_t count ) override;

    bool Get( char& c ) override;

    // Position in the uncompressed data.
    long Tell() const override;

    bool Feof() const override;

    // Writes n bytes in slices of at most 1 GiB; returns the bytes written,
    // or the library's negative error code.
    static long StaticSafeWrite( gzFile file, const void* data, size_t n );

  private:
    gzFile m_GzFile;
  };

  // The standard output of an external decompressor, read like a file that
  // cannot seek.
  class Pipe : public File
  {
  public:
    // Starts the program and options of command with filename as one more argument.
    Pipe( const std::string& filename, const char* command );
    ~Pipe() override;

    // Closes the pipe and waits for the decompressor to end.
    void Close() override;

    // Not possible on a pipe: ends in ExitException.
    void Rewind() override;

    // Skips forward by reading (ReaderBase::Seek).
    int Seek( long offset, int whence ) override;

    // The counter: a pipe has no position of its own.
    long Tell() const override;

  private:
    // The decompressor, or -1 once reaped.
    pid_t m_ProcessId;
  };

  // A closed stream.
  CompressedStream() = default;

  // Translates mount points in path and opens the result; a missing file
  // leaves the stream not valid.
  explicit CompressedStream( const std::string& path );

  ~CompressedStream();

  // Opens filename as given (no mount-point translation); returns IsValid().
  bool Open( const std::string& filename );

  void Close();

  bool IsValid() const { return static_cast<bool>( this->m_Reader ); }

  // True when the content is read through a decompressor.
  bool IsCompressed() const { return this->m_Compressed; }

  // The reader's operations; on a stream that is not valid they read nothing.
  void Rewind();
  int Seek( long offset, int whence );
  long Read( void* data, size_t size, size_t count );
  bool Get( char& c );
  long Tell() const;
  bool Feof() const;

  // path without a trailing compression suffix.
  static std::string GetBaseName( const std::string& path );

  // -1: neither path (without compression suffix) nor a compressed form exists;
  // 0: only the plain file; 1: only a compressed form; 2: both. The status of
  // the compressed form (else the plain file) goes to *status when given.
  // Mount points in path are translated first.
  static int Stat( const std::string& path, struct stat* status = nullptr );

  // The same for a path whose mount points are translated already.
  static int StatTranslated( const std::string& path, struct stat* status = nullptr );

private:
  // Makes a reader for filename compressed by the format of entry, when that
  // file exists; returns IsValid().
  bool OpenDecompressionPipe( const std::string& filename, const std::string& suffix, const ArchiveLookupEntry& entry );

  SmartPointer<ReaderBase> m_Reader;

  bool m_Compressed = false;
};

} // namespace vexa
