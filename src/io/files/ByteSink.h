// vexa::ByteSink: an output file written sequentially that appears under its
// name only when it is complete, or an open stream of the caller's (the
// command line's standard output; the core itself never writes to the
// process's standard streams, which belong to R in the package).
//
// A file is written to a temporary file beside the final name (same folder,
// a hidden name with a random part) and renamed to the final name by Commit,
// replacing an existing file there. A sink destroyed without Commit (an
// error, an interrupt) removes the temporary file, so a failed run leaves
// nothing under the final name and no partial file behind. A name ending in
// ".gz" is written as gzip data (zlib's default level). Write and Commit
// throw vexa::Exception naming the file when the system refuses (disk full,
// no permission).

#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vexa
{

class ByteSink
{
public:
  // Creates the temporary file beside path; throws when it cannot be created.
  explicit ByteSink( const std::string& path );

  // An open stream that the caller owns and keeps open (put in binary mode
  // by the caller where the system distinguishes it); name is for messages.
  ByteSink( FILE* stream, const std::string& name );

  ByteSink( const ByteSink& ) = delete;
  ByteSink& operator=( const ByteSink& ) = delete;

  // Removes the temporary file unless Commit succeeded.
  ~ByteSink();

  void Write( const char* data, size_t size );

  // Finishes the data and gives the file its final name (flushes a stream).
  void Commit();

  // The final path, or the stream's name.
  const std::string& Name() const { return this->m_Name; }

private:
  // Closes the file; false when closing reported an error.
  bool Close();

  [[noreturn]] void Fail( const std::string& what ) const;

  std::string m_Name;

  std::string m_TemporaryPath;

  // One of these is open: a plain stream or a zlib gzFile.
  FILE* m_Plain = nullptr;

  void* m_Gzip = nullptr;

  // The stream is the caller's: flushed, never closed or renamed.
  bool m_IsBorrowed = false;
};

} // namespace vexa
