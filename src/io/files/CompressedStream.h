// vexa::CompressedStream: sequential reading of a file that is stored plain or
// compressed, named with or without its compression suffix.
//
// Open(name) looks for the plain file first (unless the name itself ends in a
// compression suffix) and then for name + suffix in the order of ArchiveLookup.
// gzip (.gz), bzip2 (.bz, .bz2) and xz or lzma (.xz, .lzma) files are decoded
// in-process with zlib, libbz2 and liblzma; concatenated streams are read as
// one. Only .Z files go through an external decompressor (gunzip), and only
// where this process can start programs (POSIX systems; elsewhere such a file
// cannot be opened). The decompressor is started directly (no command
// interpreter) with the file name as its last, separate argument, so no file
// name can change which program runs or which options it gets; the process
// is reaped when the stream closes.
//
// Data that cannot be decoded (corrupt or truncated) makes Read return a
// negative result; what earlier reads delivered stays delivered. Suffixes are
// compared exactly (".GZ" is not compressed); OpenContent also recognises
// gzip, bzip2 and xz data by its first bytes under any name. Paths are used as
// given (mount points are translated by the caller). The reader is held
// through a shared pointer, so copies of a stream share one reader; a reader
// that one copy has closed reads nothing further (no operation on it fails).
//
// Stat(path) tells whether a file exists plain (0), only compressed (1), in
// both forms (2) or not at all (-1).

#pragma once

#include "system/SmartPointer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

namespace vexa
{

class CompressedStream
{
public:
  // One row of the suffix table: the suffix and the decompressor's program
  // with its options, separated by blanks (the file name is appended). Only
  // the row of ".Z" starts its program; the others are decoded in-process.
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

    // Whether Rewind can go back (the output of a program cannot).
    virtual bool CanRewind() const { return true; }

    // The open file stream of a plain file, back at its start, handed over
    // to the caller (this reader then reads nothing); null for other readers.
    virtual FILE* TakeFile() { return nullptr; }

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
    FILE* TakeFile() override;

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

    // Takes over an open file stream at the start of the file (closed here
    // when decoding cannot start).
    explicit Zlib( FILE* file );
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

  private:
    gzFile m_GzFile;
  };

  // Data of a streaming decompressor read from a file: the reader of bzip2
  // and xz/lzma files. Rewinding restarts decoding at the start of the file;
  // seeking backwards rewinds and skips, forwards skips.
  class Decoder : public ReaderBase
  {
  public:
    // The library behind a decoder (defined with the readers).
    class Codec;

    ~Decoder() override;

    void Close() override;
    void Rewind() override;
    int Seek( long offset, int whence ) override;

    // Whole items decoded, or -1 when the data cannot be decoded (from then
    // on every read fails).
    long Read( void* data, size_t size, size_t count ) override;

    bool Get( char& c ) override;

    // The counter: the position in the decoded data.
    long Tell() const override;

    bool Feof() const override;

  protected:
    // Takes over an open file stream at the start of the file (closed here
    // when it is null or decoding cannot start, which throw).
    Decoder( FILE* file, std::unique_ptr<Codec> codec );

  private:
    // Reads the next block of compressed input into the codec.
    void FillInput();

    FILE* m_File;
    std::unique_ptr<Codec> m_Codec;
    std::unique_ptr<unsigned char[]> m_InputBuffer;
    bool m_InputEnded = false;
    bool m_StreamEnded = false;
    bool m_Failed = false;
  };

  // A bzip2 file (the .bz and .bz2 suffixes); concatenated streams are read
  // as one, and what follows the last stream is ignored.
  class Bzip2 : public Decoder
  {
  public:
    explicit Bzip2( FILE* file );
  };

  // An xz file, or a file of the older lzma format (the .xz and .lzma
  // suffixes; the format is told by the data). Decoding takes at most
  // MemoryLimit bytes: files written with larger dictionaries (far beyond
  // what the compressor's presets use) are not read.
  class Lzma : public Decoder
  {
  public:
    static constexpr uint64_t MemoryLimit = uint64_t( 1 ) << 30;

    explicit Lzma( FILE* file );
  };

  // The standard output of an external decompressor, read like a file that
  // cannot seek.
  class Pipe : public File
  {
  public:
    // Starts the program and options of command with filename as one more
    // argument; throws where no program can be started.
    Pipe( const std::string& filename, const char* command );
    ~Pipe() override;

    // Closes the pipe and waits for the decompressor to end.
    void Close() override;

    // Not possible on a pipe: ends in ExitException.
    void Rewind() override;

    bool CanRewind() const override { return false; }

    // A pipe's stream is not handed over.
    FILE* TakeFile() override { return nullptr; }

    // Skips forward by reading (ReaderBase::Seek).
    int Seek( long offset, int whence ) override;

    // The counter: a pipe has no position of its own.
    long Tell() const override;

  private:
    // The decompressor, or -1 once reaped.
    long long m_ProcessId;
  };

  // A closed stream.
  CompressedStream() = default;

  // Opens path; a missing file leaves the stream not valid.
  explicit CompressedStream( const std::string& path );

  ~CompressedStream();

  // Opens filename or its compressed form, by suffix; returns IsValid().
  bool Open( const std::string& filename );

  // Open, and a file opened plain whose data begins as gzip, bzip2 or xz data
  // does is read decompressed (from the file as it was opened, not opened
  // again); returns IsValid().
  bool OpenContent( const std::string& filename );

  // From here, the start of the content, the stream keeps the bytes it reads
  // in memory, as long as they are no more than limit bytes in all: going
  // back into them (Rewind, Restart, a seek back) replays them instead of
  // rewinding the reader, so that nothing is decoded again and the output of
  // a decompressing program need not be started afresh. Beyond the limit
  // the kept bytes are dropped and the stream reads on as without them.
  // While bytes are replayed, a seek within the kept bytes, or forward from
  // them, returns 0 when it reached its target; a seek from the end goes to
  // the reader from where it stands.
  void Keep( const size_t limit );

  void Close();

  bool IsValid() const { return static_cast<bool>( this->m_Reader ); }

  // True when the content is decompressed.
  bool IsCompressed() const { return this->m_Compressed; }

  // The reader's operations; on a stream that is not valid they read nothing.
  void Rewind();

  // Back to the start of the content of path, which this stream opened with
  // OpenContent: the kept bytes are replayed (Keep), else the reader rewinds
  // where it can, so the file is not opened again; the output of a
  // decompressing program is started afresh. Returns IsValid().
  bool Restart( const std::string& path );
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
  static int Stat( const std::string& path, struct stat* status = nullptr );

private:
  // Makes a reader for filename compressed by the format of entry, when that
  // file exists; returns IsValid().
  bool OpenDecompressionPipe( const std::string& filename, const std::string& suffix, const ArchiveLookupEntry& entry );

  // Appends bytes just read from the reader to the kept bytes, or stops
  // keeping when they would exceed the limit.
  void NoteKept( const char* bytes, const size_t count );

  void StopKeeping();

  SmartPointer<ReaderBase> m_Reader;

  bool m_Compressed = false;

  // While keeping (m_KeepLimit > 0): the first bytes of the content, of
  // which the reader has delivered exactly these, and the stream's position
  // in them.
  size_t m_KeepLimit = 0;
  std::string m_Kept;
  size_t m_Position = 0;
};

} // namespace vexa
