// vexa::ByteSource: the bytes of an input file, or of standard input, read
// sequentially in large pieces; gzip data is decompressed on the fly.
//
// The file is opened through zlib, which reads gzip data (recognised by its
// first bytes, under any name; concatenated members are read as one) and
// passes any other data through unchanged, so a plain file costs one copy.
// Read fills as much of the caller's buffer as the data allows and returns 0
// only at the end. Data that cannot be decoded, a gzip file cut short, or a
// read error throws vexa::Exception naming the input. Position and Size are
// in the file's own (possibly compressed) bytes, for progress reports.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa
{

class ByteSource
{
public:
  // Opens path; throws vexa::Exception naming it when it cannot be opened.
  explicit ByteSource( const std::string& path );

  // Standard input (put in binary mode where the system distinguishes it).
  ByteSource();

  ByteSource( const ByteSource& ) = delete;
  ByteSource& operator=( const ByteSource& ) = delete;

  ~ByteSource();

  // Reads up to size bytes into data; 0 at the end of the data.
  size_t Read( char* data, size_t size );

  // Bytes of the file read so far (compressed bytes for gzip data).
  uint64_t Position() const;

  // Size of the file in bytes; 0 when it is not known (standard input, a pipe).
  uint64_t Size() const { return this->m_Size; }

  // The path, or "standard input": the name that error messages use.
  const std::string& Name() const { return this->m_Name; }

private:
  // A zlib gzFile, kept opaque so that zlib's header stays out of this one.
  void* m_File;

  std::string m_Name;

  uint64_t m_Size = 0;
};

} // namespace vexa
