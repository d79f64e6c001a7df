// vexa::ByteHash: a 64-bit FNV-1a hash of a sequence of bytes, to tell
// whether two copies of a file hold the same bytes. It guards against
// accidents (a changed, truncated or substituted file), not against anyone
// who makes a file collide on purpose.
//
// Add may be called any number of times; the hash of the concatenated bytes
// is the same however they were split. Hex() is the value as 16 lowercase
// hexadecimal digits. OfFile hashes a file's bytes as stored (a compressed
// file is not decompressed) and returns false when it cannot be opened or
// read to its end.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa
{

class ByteHash
{
public:
  void Add( const void* data, size_t length );

  uint64_t Value() const { return this->m_Value; }

  std::string Hex() const;

  static bool OfFile( const std::string& path, ByteHash& hash );

private:
  uint64_t m_Value = 14695981039346656037ull;
};

} // namespace vexa
