/*
 * Keeps the unread text in one fixed buffer. Refill slides the unread tail to the front and
 * appends the next read behind it, counting every byte for the size limit and the interrupt
 * checks. Fill repeats Refill until enough text is unread.
 */
#include "io/files/ChunkedText.h"

#include "system/Exception.h"
#include "system/HostConsole.h"

#include <cstring>
#include <utility>

namespace vexa
{

ChunkedText::ChunkedText( ReadFunction read, Limits limits )
  : m_Read( std::move( read ) ),
    m_Limits( std::move( limits ) ),
    m_Buffer( m_Limits.m_BufferBytes ),
    m_NextCheck( m_Limits.m_InterruptBytes )
{
}

bool
ChunkedText::Refill()
{
  if ( this->m_Ended )
    return false;
  const size_t left = this->Available();
  // memmove because the ranges may overlap: with a buffer of 8, begin 6 and end 8, 2 bytes move to
  // the front and up to 6 more are read.
  std::memmove( this->m_Buffer.data(), this->Data(), left );
  this->m_Begin = 0;
  this->m_End = left;
  const long got = this->m_Read( this->m_Buffer.data() + left, this->m_Buffer.size() - left );
  if ( got < 0 )
    throw Exception( this->m_Limits.m_Undecodable );
  if ( got == 0 )
    this->m_Ended = true;
  this->m_End += static_cast<size_t>( got );
  this->m_Total += static_cast<uint64_t>( got );
  if ( this->m_Total > this->m_Limits.m_MaxBytes )
    throw Exception( this->m_Limits.m_TooLarge );
  // The next check is set from the current total, so one large read triggers only one check.
  if ( this->m_Total >= this->m_NextCheck )
  {
    HostConsole::CheckInterrupt();
    this->m_NextCheck = this->m_Total + this->m_Limits.m_InterruptBytes;
  }
  return got > 0;
}

bool
ChunkedText::Fill( const size_t count )
{
  while ( this->Available() < count )
  {
    // Fill returns false when the text ends first; the bytes already read stay available.
    if ( !this->Refill() )
      return false;
  }
  return true;
}

} // namespace vexa
