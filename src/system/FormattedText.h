// vexa::FormattedText<NSize>: printf-style text formatted into a buffer of
// NSize characters held by value.
//
// The console channels, the host console and the typedstream debug output
// format their messages here before they hand them on: nothing is allocated,
// and text longer than NSize - 1 characters is cut there (a format that
// cannot be converted gives the empty text). The caller starts and ends the
// argument list; it is read once.

#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace vexa
{

template<size_t NSize>
class FormattedText
{
public:
  static_assert( NSize > 0, "The buffer needs room for the terminating zero" );

  explicit FormattedText( const char* format, va_list args )
  {
    if ( vsnprintf( this->m_Text, NSize, format, args ) < 0 )
      this->m_Text[0] = '\0';
  }

  const char* c_str() const { return this->m_Text; }

private:
  char m_Text[NSize];
};

} // namespace vexa
