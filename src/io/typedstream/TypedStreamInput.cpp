#include "io/typedstream/TypedStreamInput.h"

#include "system/Console.h"
#include "system/HostConsole.h"
#include "system/Memory.h"
#include "system/ReadThreads.h"
#include "system/ThreadPoolThreads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Bytes read from the file at a time: the first block, and the size that
// later ones grow to; blocks grow further only for longer lines.
const size_t FirstBlockSize = 1 << 12;
const size_t BlockSize = 1 << 18;

bool
IsBlank( const char c )
{
  return c == ' ' || c == '\t';
}

bool
IsTokenEnd( const char c )
{
  return c == ' ' || c == '\t' || c == '\n' || !c;
}

bool
IsDigit( const char c )
{
  return c >= '0' && c <= '9';
}

bool
IsLetter( const char c )
{
  return ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' );
}

char
LowerAscii( const char c )
{
  return ( c >= 'A' && c <= 'Z' ) ? static_cast<char>( c - 'A' + 'a' ) : c;
}

const char*
SkipToken( const char* p )
{
  while ( !IsTokenEnd( *p ) )
    ++p;
  return p;
}

const double PowersOfTen[] = { 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };

// Appends the run of digits from s to mantissa, two at a time where two
// follow (the second is only looked at when the first is a digit), and
// returns the end of the run. The mantissa wraps when the run is long: the
// caller counts the digits.
inline const char*
AccumulateDigits( const char* s, uint64_t& mantissa )
{
  while ( IsDigit( s[0] ) && IsDigit( s[1] ) )
  {
    mantissa = 100 * mantissa + static_cast<uint64_t>( 10 * ( s[0] - '0' ) + ( s[1] - '0' ) );
    s += 2;
  }
  if ( IsDigit( *s ) )
    mantissa = 10 * mantissa + static_cast<uint64_t>( *s++ - '0' );
  return s;
}

// What ScanDecimal made of a token.
enum DecimalScan
{
  // Not a plain decimal number followed by the token's end.
  SCAN_OTHER,
  // A plain decimal number, [sign]digits[.digits][(e|E)[sign]digits], too
  // long or too large for the exact short conversion.
  SCAN_PLAIN,
  // A plain decimal number, converted.
  SCAN_CONVERTED
};

// Where doubles are evaluated in a wider format (x87), one operation could
// round twice: there ScanDecimal converts nothing.
const bool DoubleOperationsRoundOnce = ( FLT_EVAL_METHOD == 0 );

// Scans the token at p; end is set for SCAN_PLAIN and SCAN_CONVERTED. A value
// that is an integer mantissa m <= 2^53 (at most 19 significant digits written)
// times 10^e with |e| <= 22 is converted: both m and 10^|e| are exact doubles,
// so the one multiplication or division rounds exactly as strtod does.
DecimalScan
ScanDecimal( const char* p, double& value, const char*& end )
{
  const char* s = p;
  const bool negative = ( *s == '-' );
  if ( *s == '-' || *s == '+' )
    ++s;

  // Significant digits start at the first one that is not zero; the
  // mantissa may wrap past 19 of them, but is then not used.
  const char* const digits = s;
  while ( *s == '0' )
    ++s;
  uint64_t mantissa = 0;
  const char* significantFrom = s;
  s = AccumulateDigits( s, mantissa );
  long long significant = s - significantFrom;
  bool anyDigit = ( s != digits );
  long long exponent = 0;
  if ( *s == '.' )
  {
    const char* const fraction = ++s;
    if ( !mantissa )
      while ( *s == '0' )
        ++s;
    significantFrom = s;
    s = AccumulateDigits( s, mantissa );
    significant += s - significantFrom;
    exponent = -( s - fraction );
    anyDigit = anyDigit || ( s != fraction );
  }
  if ( !anyDigit )
    return SCAN_OTHER;

  if ( *s == 'e' || *s == 'E' )
  {
    ++s;
    const bool negativeExponent = ( *s == '-' );
    if ( *s == '-' || *s == '+' )
      ++s;
    if ( !IsDigit( *s ) )
      return SCAN_OTHER;
    long long written = 0;
    for ( ; IsDigit( *s ); ++s )
    {
      if ( written < 100000 )
        written = 10 * written + ( *s - '0' );
    }
    exponent += negativeExponent ? -written : written;
  }
  if ( !IsTokenEnd( *s ) )
    return SCAN_OTHER;
  end = s;

  if ( !mantissa )
  {
    value = negative ? -0.0 : 0.0;
    return SCAN_CONVERTED;
  }
  if ( !DoubleOperationsRoundOnce || significant > 19 || mantissa > ( uint64_t( 1 ) << 53 ) || exponent < -22 || exponent > 22 )
    return SCAN_PLAIN;
  // The sign goes on before the rounding operation, which then rounds as
  // strtod does in every rounding mode.
  const double signedMantissa = negative ? -static_cast<double>( mantissa ) : static_cast<double>( mantissa );
  value = ( exponent < 0 ) ? signedMantissa / PowersOfTen[-exponent] : signedMantissa * PowersOfTen[exponent];
  return SCAN_CONVERTED;
}

// The plain decimal token [p, last) ([-]digits[.digits][e[+-]digits], or a
// fraction without leading digits) through std::from_chars, where the
// standard library converts floating-point text: correctly rounded, as strtod
// is, so the bits are the same, and several times faster on the 17-digit
// numbers that represent every double exactly. False where it is not
// available, for a leading '+', hex, inf, nan, and a value out of range.
bool
ConvertWithFromChars( const char* p, const char* last, double& value )
{
#if defined( __cpp_lib_to_chars ) && __cpp_lib_to_chars >= 201611L
  const char* first = ( *p == '-' ) ? p + 1 : p;
  if ( !IsDigit( *first ) && !( *first == '.' && IsDigit( first[1] ) ) )
    return false;
  double converted;
  const std::from_chars_result result = std::from_chars( p, last, converted );
  if ( result.ec != std::errc() || result.ptr != last )
    return false;
  value = converted;
  return true;
#else
  (void)p;
  (void)last;
  (void)value;
  return false;
#endif
}

// The token at p converted as by atof; returns the end of the token. Every
// conversion tried gives strtod's bits; the cheapest goes first: numbers
// written with up to 15 or so significant digits, as archive writers do, are
// converted while they are scanned, other plain decimal numbers by
// std::from_chars, the rest by strtod.
const char*
ConvertDouble( const char* p, double& value )
{
  const char* end;
  switch ( ScanDecimal( p, value, end ) )
  {
    case SCAN_CONVERTED:
      return end;
    case SCAN_PLAIN:
      if ( ConvertWithFromChars( p, end, value ) )
        return end;
      break;
    default:
      break;
  }
  value = strtod( p, nullptr );
  return SkipToken( p );
}

// The first LF or CR in [from, to), else to. memchr looks for one byte, so
// LF is looked for a window at a time and CR only before the LF found: a
// file whose lines end in a lone CR costs no more than one of LF.
const char*
FindLineEnd( const char* from, const char* const to )
{
  const size_t Window = 256;
  while ( from < to )
  {
    const size_t length = std::min<size_t>( Window, to - from );
    const char* const lineFeed = static_cast<const char*>( std::memchr( from, '\n', length ) );
    const char* const stop = lineFeed ? lineFeed : from + length;
    const char* const carriageReturn = static_cast<const char*>( std::memchr( from, '\r', stop - from ) );
    if ( carriageReturn )
      return carriageReturn;
    if ( lineFeed )
      return lineFeed;
    from = stop;
  }
  return to;
}

// Where ScanValueTokens stopped.
enum TokensStop
{
  TOKENS_AT_LINE_END,
  TOKENS_AT_STRING,
  TOKENS_TAKEN
};

// Hands the tokens of the value text at p, up to its newline or NUL, to
// take( token ), which returns the token's end, or null when it takes no
// more; a string token (a quote) stops the scan before take sees it.
template<class TTake>
TokensStop
ScanValueTokens( const char* p, TTake take )
{
  while ( true )
  {
    while ( IsBlank( *p ) )
      ++p;
    if ( *p == '\n' || !*p )
      return TOKENS_AT_LINE_END;
    if ( *p == '"' )
      return TOKENS_AT_STRING;
    p = take( p );
    if ( !p )
      return TOKENS_TAKEN;
  }
}

// Walks the whole lines of [line, end) (the last one ends in LF) as the
// serial parse reads value lines, rewriting their CRs as ReadLine does, and
// hands each token of a number to number( token ), which returns its end.
// False at the first line that is not a value line and at a string token:
// what those mean is for the serial parse to say.
template<class TNumber>
bool
WalkValueLines( char* line, char* const end, TNumber number )
{
  while ( line < end )
  {
    char* const lineEnd = const_cast<char*>( FindLineEnd( line, end ) );
    char* next = lineEnd + 1;
    if ( *lineEnd == '\r' )
    {
      if ( *next == '\n' )
      {
        *lineEnd = '\0';
        ++next;
      }
      else
      {
        *lineEnd = '\n';
      }
    }

    const char* p = line;
    while ( IsBlank( *p ) )
      ++p;
    if ( ( !IsDigit( *p ) && *p != '-' && *p != '.' ) || ScanValueTokens( p, number ) == TOKENS_AT_STRING )
      return false;
    line = next;
  }
  return true;
}

// A part of a round of value lines: its text, where its numbers are
// converted to (room for more than the text can hold), how many it holds,
// whether all of its lines are plain value lines, and where its first value
// goes in the array.
struct ValuePart
{
  char* m_Begin;
  char* m_End;
  double* m_Scratch;
  size_t m_Capacity;
  size_t m_Numbers;
  bool m_Plain;
  double* m_Values;
};

// Converts a part's numbers into its scratch in one walk over its text:
// counting first and converting after would walk the text twice.
void
ConvertPart( ValuePart& part )
{
  double* const scratch = part.m_Scratch;
  const size_t capacity = part.m_Capacity;
  size_t numbers = 0;
  part.m_Plain = WalkValueLines( part.m_Begin, part.m_End,
                                 [scratch, capacity, &numbers]( const char* p )
                                 {
                                   if ( numbers == capacity )
                                     return SkipToken( p );
                                   return ConvertDouble( p, scratch[numbers++] );
                                 } ) &&
                 numbers < capacity;
  part.m_Numbers = numbers;
}

// One batch of the parallel parse: a round's parts to convert and to place
// in the array, and a read of the next round's text (bytes of the input into
// ahead, the result of the read in got). Each task takes the parts in turn,
// so that a task that is done takes the next one whatever took longer before
// it; the first task reads before it takes any. Parts are placed in order as
// soon as the parts before them are converted (so that the array's pages are
// first touched by the pool's threads too), up to the first part that the
// serial parse must read: one that is not plain, or that would hold the
// last value wanted.
struct ValueBatch
{
  ValueBatch( std::vector<ValuePart>& parts, double* const values, const size_t count, const size_t value,
              vexa::CompressedStream* const input, char* const ahead, const size_t bytes )
    : m_Parts( &parts ),
      m_Values( values ),
      m_Count( count ),
      m_Input( input ),
      m_Ahead( ahead ),
      m_Bytes( bytes ),
      m_Got( 0 ),
      m_NextPart( 0 ),
      m_Converted( parts.size(), 0 ),
      m_Frontier( 0 ),
      m_Stopped( false ),
      m_Value( value )
  {
  }

  std::vector<ValuePart>* m_Parts;
  double* m_Values;
  size_t m_Count;
  vexa::CompressedStream* m_Input;
  char* m_Ahead;
  size_t m_Bytes;
  long m_Got;
  std::atomic<size_t> m_NextPart;
  // Under the lock: which parts are converted, the first part not yet
  // placed, whether the parts stop there, and the index of the next value.
  std::mutex m_Lock;
  std::vector<char> m_Converted;
  size_t m_Frontier;
  bool m_Stopped;
  size_t m_Value;
};

// Marks part k converted and returns the parts that can now be placed, the
// first of them and their number.
std::pair<size_t, size_t>
AdvanceFrontier( ValueBatch& batch, const size_t k )
{
  std::vector<ValuePart>& parts = *batch.m_Parts;
  const std::lock_guard<std::mutex> lock( batch.m_Lock );
  batch.m_Converted[k] = 1;
  const size_t first = batch.m_Frontier;
  while ( !batch.m_Stopped && batch.m_Frontier < parts.size() && batch.m_Converted[batch.m_Frontier] )
  {
    ValuePart& part = parts[batch.m_Frontier];
    if ( !part.m_Plain || batch.m_Value + part.m_Numbers >= batch.m_Count )
    {
      batch.m_Stopped = true;
      break;
    }
    part.m_Values = batch.m_Values + batch.m_Value;
    batch.m_Value += part.m_Numbers;
    ++batch.m_Frontier;
  }
  return { first, batch.m_Frontier - first };
}

void
BatchTask( void* const parameter, const size_t task, const size_t, const size_t, const size_t )
{
  ValueBatch& batch = **static_cast<ValueBatch* const*>( parameter );
  if ( task == 0 && batch.m_Input )
    batch.m_Got = batch.m_Input->Read( batch.m_Ahead, 1, batch.m_Bytes );
  std::vector<ValuePart>& parts = *batch.m_Parts;
  for ( size_t k = batch.m_NextPart++; k < parts.size(); k = batch.m_NextPart++ )
  {
    ConvertPart( parts[k] );
    const std::pair<size_t, size_t> placed = AdvanceFrontier( batch, k );
    for ( size_t p = placed.first; p < placed.first + placed.second; ++p )
      std::memcpy( parts[p].m_Values, parts[p].m_Scratch, parts[p].m_Numbers * sizeof( double ) );
  }
}

// Runs a batch on at most threads of the pool's tasks.
void
RunValueBatch( ValueBatch& batch, const size_t threads )
{
  std::vector<ValueBatch*> tasks( std::min( threads, batch.m_Parts->size() ), &batch );
  vexa::ThreadPoolThreads::GetGlobalThreadPool().Run( BatchTask, tasks );
}

// The token at p converted as by atoi, saturating where atoi would overflow.
const char*
ConvertInt( const char* p, int& value )
{
  const long converted = strtol( p, nullptr, 10 );
  value = static_cast<int>( converted < INT_MIN ? INT_MIN : ( converted > INT_MAX ? INT_MAX : converted ) );
  return SkipToken( p );
}

// Copies a quoted token without its unescaped quotes and with its escapes
// resolved; a backslash at the end of the text ends the string.
void
Unescape( const char* token, char* target )
{
  for ( const char* s = token; *s; ++s )
  {
    if ( *s == '\\' )
    {
      ++s;
      if ( !*s )
        break;
      *target++ = ( *s == 'n' ) ? '\n' : ( ( *s == 't' ) ? '\t' : *s );
    }
    else if ( *s != '"' )
    {
      *target++ = *s;
    }
  }
  *target = '\0';
}

} // namespace

namespace vexa
{

TypedStreamInput::TypedStreamInput()
  : m_Key( nullptr ),
    m_Value( nullptr ),
    m_BufferSize( 0 ),
    m_BufferOffset( 0 ),
    m_Next( 0 ),
    m_Filled( 0 ),
    m_EndOfInput( false ),
    m_LineStart( 0 ),
    m_LineEnd( 0 ),
    m_MajorVersion( 0 ),
    m_MinorVersion( 0 )
{
}

TypedStreamInput::TypedStreamInput( const std::string& path )
  : TypedStreamInput()
{
  this->Open( path );
}

TypedStreamInput::TypedStreamInput( const std::string& directory, const std::string& archive )
  : TypedStreamInput()
{
  this->Open( directory, archive );
}

TypedStreamInput::~TypedStreamInput()
{
  this->Close();
}

void
TypedStreamInput::Open( const std::string& directory, const std::string& archive )
{
  this->Open( ComposePath( directory, archive ) );
}

void
TypedStreamInput::Open( const std::string& path )
{
  this->Close();

  // The archive itself, or its form compressed by any of the known formats;
  // compressed data is recognised whatever the file's name.
  this->m_Path = path;
  if ( !this->m_Input.OpenContent( path ) )
  {
    StdErr << "ERROR: could not open file \"" << path << "\"\n";
    this->m_Status = STATUS_SYSTEM_ERROR;
    return;
  }
  this->ReadHeader();
}

void
TypedStreamInput::Open( const std::string& path, const CompressedStream& content )
{
  this->Close();
  this->m_Path = path;
  this->m_Input = content;
  this->ReadHeader();
}

void
TypedStreamInput::ReadHeader()
{
  if ( !this->ReadLine() )
  {
    this->Close();
    this->m_Status = STATUS_FORMAT_ERROR;
    return;
  }

  const std::string header( this->m_Buffer.get() + this->m_LineStart, this->m_LineEnd - this->m_LineStart );
  int major = 0, minor = 0;
  if ( ( header[0] != '!' && header[0] != '#' ) || sscanf( header.c_str() + 1, " TYPEDSTREAM %4d.%4d", &major, &minor ) != 2 )
  {
    this->Close();
    this->m_Status = STATUS_FORMAT_ERROR;
    return;
  }

  this->m_MajorVersion = major;
  this->m_MinorVersion = minor;
  if ( major > 3 || ( major == 3 && minor > 4 ) )
  {
    StdErr << "WARNING: input archive was written by newer version of VEXA (" << std::to_string( major ) << "."
           << std::to_string( minor ) << " or higher) - proceed with caution.\n";
  }
}

void
TypedStreamInput::Close()
{
  this->m_Input.Close();
  this->CloseFiles();
  this->m_LevelStack.clear();
  this->m_Key = this->m_Value = nullptr;
  this->m_MajorVersion = this->m_MinorVersion = 0;

  this->m_Buffer.reset();
  this->m_BufferSize = 0;
  this->m_BufferOffset = 0;
  this->m_Next = this->m_Filled = this->m_LineStart = this->m_LineEnd = 0;
  this->m_EndOfInput = false;
}

bool
TypedStreamInput::FillBuffer()
{
  if ( this->m_EndOfInput )
    return false;

  if ( this->m_Next )
  {
    std::memmove( this->m_Buffer.get(), this->m_Buffer.get() + this->m_Next, this->m_Filled - this->m_Next );
    this->m_BufferOffset += static_cast<long long>( this->m_Next );
    this->m_Filled -= this->m_Next;
    this->m_Next = 0;
  }

  // One byte stays free for the NUL behind the data. The block starts small,
  // as most archives are, and doubles with each refill up to BlockSize;
  // beyond that it grows only while it holds one unfinished line, and past
  // MaxLineLength not at all (a small compressed file can expand to
  // gigabytes without a newline): the input ends there as it does when
  // memory runs out.
  if ( this->m_Filled + 1 >= this->m_BufferSize || this->m_BufferSize <= BlockSize )
  {
    const size_t size = this->m_BufferSize ? 2 * this->m_BufferSize - 1 : FirstBlockSize + 1;
    std::unique_ptr<char[]> grown;
    if ( this->m_Filled < MaxLineLength )
      grown.reset( new ( std::nothrow ) char[size] );
    if ( !grown )
    {
      this->m_Status = STATUS_SYSTEM_ERROR;
      this->m_EndOfInput = true;
      return false;
    }
    if ( this->m_Filled )
      std::memcpy( grown.get(), this->m_Buffer.get(), this->m_Filled );
    this->m_Buffer = std::move( grown );
    this->m_BufferSize = size;
  }

  const size_t room = std::min<size_t>( this->m_BufferSize - 1 - this->m_Filled, 1 << 30 );
  // Data that cannot be decompressed ends the input as an error.
  const long result = this->m_Input.Read( this->m_Buffer.get() + this->m_Filled, 1, room );
  if ( result < 0 )
    this->m_Status = STATUS_SYSTEM_ERROR;
  const size_t bytesRead = ( result > 0 ) ? static_cast<size_t>( result ) : 0;

  this->m_Filled += bytesRead;
  this->m_Buffer[this->m_Filled] = '\0';
  if ( !bytesRead )
    this->m_EndOfInput = true;
  return bytesRead > 0;
}

bool
TypedStreamInput::ReserveWindow( const size_t bytes )
{
  if ( this->m_Next )
  {
    std::memmove( this->m_Buffer.get(), this->m_Buffer.get() + this->m_Next, this->m_Filled - this->m_Next );
    this->m_BufferOffset += static_cast<long long>( this->m_Next );
    this->m_Filled -= this->m_Next;
    this->m_Next = this->m_LineStart = this->m_LineEnd = 0;
  }
  if ( this->m_BufferSize < bytes + 1 )
  {
    std::unique_ptr<char[]> grown( new ( std::nothrow ) char[bytes + 1] );
    if ( !grown )
      return false;
    // A window of rounds is megabytes: large pages spare most of the faults
    // of its first touch.
    Memory::AdviseLargePages( grown.get(), bytes + 1 );
    if ( this->m_Filled )
      std::memcpy( grown.get(), this->m_Buffer.get(), this->m_Filled );
    this->m_Buffer = std::move( grown );
    this->m_BufferSize = bytes + 1;
  }
  this->m_Buffer[this->m_Filled] = '\0';
  return true;
}

bool
TypedStreamInput::FillWindow( const size_t bytes )
{
  if ( !this->ReserveWindow( bytes ) )
    return false;

  while ( this->m_Filled < bytes && !this->m_EndOfInput )
    this->TakeRead( this->m_Input.Read( this->m_Buffer.get() + this->m_Filled, 1, bytes - this->m_Filled ) );
  return true;
}

void
TypedStreamInput::TakeRead( const long result )
{
  // As in FillBuffer, data that cannot be decompressed ends the input as an
  // error.
  if ( result < 0 )
    this->m_Status = STATUS_SYSTEM_ERROR;
  if ( result > 0 )
    this->m_Filled += static_cast<size_t>( result );
  else
    this->m_EndOfInput = true;
  this->m_Buffer[this->m_Filled] = '\0';
}

int
TypedStreamInput::ParseLinesInParallel( double* const values, int i, const int count, const int threads )
{
  // The block's two halves take turns: while one round's numbers are
  // converted and placed, the next round's text is read into the other half,
  // behind the unfinished line that ends this one. The first round is small,
  // so that little is read before the threads start; the reads then double
  // up to RoundBytes.
  const size_t half = RoundBytes + PartBytes;
  if ( !this->ReserveWindow( 2 * half ) || !this->FillWindow( FirstRoundBytes ) )
    return i;
  size_t readBytes = FirstRoundBytes;

  std::vector<ValuePart> parts;
  std::unique_ptr<double[]> scratch;
  size_t scratchSize = 0;
  while ( true )
  {
    char* const data = this->m_Buffer.get();
    char* const from = data + this->m_Next;
    char* end = data + this->m_Filled;
    while ( end > from && end[-1] != '\n' )
      --end;
    if ( end == from )
      break;

    // A number takes a character and its separator: a part of b bytes holds
    // at most b / 2 of them; one more slot tells a part that holds more
    // (which then is not plain).
    parts.clear();
    size_t used = 0;
    for ( char* begin = from; begin < end; )
    {
      const size_t nominal = std::min<size_t>( PartBytes, end - begin );
      char* const lineFeed = static_cast<char*>( std::memchr( begin + nominal - 1, '\n', end - ( begin + nominal - 1 ) ) );
      const size_t capacity = static_cast<size_t>( lineFeed + 1 - begin ) / 2 + 1;
      parts.push_back( ValuePart{ begin, lineFeed + 1, nullptr, capacity, 0, false, nullptr } );
      used += capacity;
      begin = lineFeed + 1;
    }
    if ( scratchSize < used )
    {
      // Megabytes, first touched by the pool's threads: large pages spare
      // most of the faults. Sized at once for the largest round (one of half
      // the block, in parts of at least PartBytes but the last), so that the
      // growing first rounds do not touch fresh memory each. Without the
      // memory the serial parse goes on.
      const size_t size = std::max( used, half / 2 + half / PartBytes + 1 );
      scratch.reset( new ( std::nothrow ) double[size] );
      scratchSize = scratch ? size : 0;
      if ( !scratch )
        break;
      Memory::AdviseLargePages( scratch.get(), size * sizeof( double ) );
    }
    used = 0;
    for ( ValuePart& part : parts )
    {
      part.m_Scratch = scratch.get() + used;
      used += part.m_Capacity;
    }

    // The unfinished line goes ahead of the next round's text in the other
    // half; a line longer than a part is left to the serial parse. A round
    // that reaches into the other half (text the serial parse had read
    // before, after a long line) is converted without reading ahead.
    const size_t tail = static_cast<size_t>( data + this->m_Filled - end );
    char* const ahead = ( from < data + half ) ? data + half : data;
    const bool fits = ( ahead == data ) || ( this->m_Filled <= half );
    const bool reading = !this->m_EndOfInput && tail <= PartBytes && fits;
    readBytes = std::min( 2 * readBytes, RoundBytes );
    if ( reading )
      std::memcpy( ahead, end, tail );
    ValueBatch batch( parts, values, static_cast<size_t>( count ), static_cast<size_t>( i ), reading ? &this->m_Input : nullptr,
                      ahead + tail, readBytes );
    RunValueBatch( batch, threads );
    i = static_cast<int>( batch.m_Value );

    if ( batch.m_Frontier < parts.size() )
    {
      // The serial parse goes on from the first part not placed, with what
      // was read ahead behind the rest of this round.
      this->m_Next = parts[batch.m_Frontier].m_Begin - data;
      if ( reading )
      {
        const std::string read( ahead + tail, ( batch.m_Got > 0 ) ? static_cast<size_t>( batch.m_Got ) : 0 );
        if ( this->ReserveWindow( this->m_Filled - this->m_Next + read.size() ) )
        {
          std::memcpy( this->m_Buffer.get() + this->m_Filled, read.data(), read.size() );
          this->TakeRead( batch.m_Got );
        }
        else
        {
          // No memory to keep the text read ahead: without it the file
          // would read on with a gap, so the input ends as at a read error.
          this->TakeRead( -1 );
        }
      }
      break;
    }
    if ( reading )
    {
      // The file offsets of the block's bytes are those of this half now.
      this->m_BufferOffset += ( end - data ) - ( ahead - data );
      this->m_Filled = ( ahead - data ) + tail;
      this->m_Next = this->m_LineStart = this->m_LineEnd = ahead - data;
      this->TakeRead( batch.m_Got );
    }
    else
    {
      this->m_Next = end - data;
      // After a round too long for a half, the next one is read from the
      // block's start.
      if ( !fits && !this->FillWindow( FirstRoundBytes ) )
        break;
    }
    HostConsole::CheckInterrupt();
  }
  // The block holds the unread text only, from its start: going back in
  // the file finds there only bytes at their offsets.
  this->ReserveWindow( 0 );
  return i;
}

bool
TypedStreamInput::ReadLine()
{
  size_t scanned = this->m_Next;
  while ( true )
  {
    char* const data = this->m_Buffer.get();
    const size_t end = FindLineEnd( data + scanned, data + this->m_Filled ) - data;

    // Lines end in LF, CR LF or a lone CR (files saved on Windows or by old
    // Mac programs). A CR that is the last byte read may be the first half of
    // a CR LF pair, so it ends a line only once the next byte is known.
    if ( end < this->m_Filled && ( data[end] == '\n' || end + 1 < this->m_Filled || this->m_EndOfInput ) )
    {
      this->m_LineStart = this->m_Next;
      this->m_LineEnd = end;
      this->m_Next = end + 1;
      if ( data[end] == '\r' )
      {
        // Rewritten in place so that the value parsers, which stop at a
        // newline or a NUL, see the line end there, and so that a line read
        // again from the block splits the same way: a lone CR becomes a
        // newline, the CR of a CR LF pair a NUL before the newline.
        if ( this->m_Next < this->m_Filled && data[this->m_Next] == '\n' )
        {
          data[end] = '\0';
          ++this->m_Next;
        }
        else
        {
          data[end] = '\n';
        }
      }
      return true;
    }

    const size_t pending = end - this->m_Next;
    const bool more = this->FillBuffer();
    scanned = this->m_Next + pending;
    if ( !more )
    {
      // A CR as the very last byte ends the last line.
      if ( scanned < this->m_Filled )
        continue;
      // The last line of a file need not end in a newline; the NUL behind
      // the data ends it.
      if ( this->m_Next == this->m_Filled )
      {
        this->m_LineStart = this->m_LineEnd = this->m_Next;
        return false;
      }
      this->m_LineStart = this->m_Next;
      this->m_LineEnd = this->m_Filled;
      this->m_Next = this->m_Filled;
      return true;
    }
  }
}

void
TypedStreamInput::UnreadLine()
{
  this->m_Next = this->m_LineStart;
}

bool
TypedStreamInput::NextValueLine()
{
  if ( this->ReadLineToken() == TOKEN_VALUE )
    return true;
  this->UnreadLine();
  this->m_Status = STATUS_BAD_ARGUMENT;
  return false;
}

bool
TypedStreamInput::SeekOffset( const long long offset )
{
  if ( offset >= this->m_BufferOffset && offset <= this->m_BufferOffset + static_cast<long long>( this->m_Filled ) &&
       this->m_Buffer )
  {
    this->m_Next = static_cast<size_t>( offset - this->m_BufferOffset );
    this->m_LineStart = this->m_LineEnd = this->m_Next;
    return true;
  }

  // Readers report a seek's success differently; the position tells.
  // Compressed data is only ever read forwards: going back decodes it from
  // the start again (the output of an external decompressor cannot go back
  // any other way).
  bool positioned = false;
  if ( this->m_Input.IsValid() && offset >= 0 && offset <= LONG_MAX )
  {
    if ( !this->m_Input.IsCompressed() )
      this->m_Input.Seek( static_cast<long>( offset ), SEEK_SET );
    else
    {
      if ( offset < this->m_Input.Tell() )
        this->m_Input.Restart( this->m_Path );
      this->m_Input.Seek( static_cast<long>( offset ) - this->m_Input.Tell(), SEEK_CUR );
    }
    positioned = ( this->m_Input.Tell() == static_cast<long>( offset ) );
  }
  if ( !positioned )
  {
    this->m_Status = STATUS_SYSTEM_ERROR;
    return false;
  }

  this->m_BufferOffset = offset;
  this->m_Next = this->m_Filled = this->m_LineStart = this->m_LineEnd = 0;
  this->m_EndOfInput = false;
  if ( this->m_Buffer )
    this->m_Buffer[0] = '\0';
  return true;
}

bool
TypedStreamInput::SeekSectionStart()
{
  return this->SeekOffset( this->m_LevelStack.empty() ? 0 : this->m_LevelStack.back() );
}

int
TypedStreamInput::ReadLineToken()
{
  if ( !this->IsValid() || !this->ReadLine() )
    return TOKEN_END_OF_FILE;

  const char* p = this->m_Buffer.get() + this->m_LineStart;
  while ( IsBlank( *p ) )
    ++p;

  if ( IsLetter( *p ) || *p == '_' )
  {
    this->m_Key = p;
    while ( !IsTokenEnd( *p ) )
      ++p;
    while ( IsBlank( *p ) )
      ++p;
    this->m_Value = p;
    return ( *p == '{' ) ? TOKEN_SECTION_BEGIN : TOKEN_KEY;
  }
  if ( *p == '}' )
    return TOKEN_SECTION_END;
  if ( IsDigit( *p ) || *p == '-' || *p == '.' || *p == '"' )
  {
    this->m_Value = p;
    return TOKEN_VALUE;
  }
  return TOKEN_COMMENT;
}

int
TypedStreamInput::ReadScanToken()
{
  // Empty and blank lines are comments to a search; a run of them in the
  // block is passed over in one sweep instead of line by line. Leading blanks
  // of the next line go too, which does not change its kind. (Reading values
  // does not use this: there an empty line ends a key's value lines.)
  if ( this->m_Buffer )
  {
    const char* const data = this->m_Buffer.get();
    size_t next = this->m_Next;
    while ( next < this->m_Filled && ( data[next] == '\n' || data[next] == '\r' || IsBlank( data[next] ) ) )
      ++next;
    this->m_Next = next;
  }
  return this->ReadLineToken();
}

int
TypedStreamInput::Seek( const char* section, const bool forward )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !section )
    return this->Fail( STATUS_BAD_ARGUMENT );

  const size_t level = this->m_LevelStack.size();
  if ( !forward && !this->SeekSectionStart() )
    return this->Fail( STATUS_SYSTEM_ERROR );

  this->DebugOutput( "Seeking section %s from level %d.", section, static_cast<int>( level ) );
  size_t depth = level;
  while ( true )
  {
    switch ( this->ReadScanToken() )
    {
      case TOKEN_END_OF_FILE:
        this->DebugOutput( "Section %s not found.", section );
        this->m_Status = STATUS_OK;
        return 0;
      case TOKEN_SECTION_BEGIN:
        this->DebugOutput( "Enter section %.*s at level %d.", static_cast<int>( SkipToken( this->m_Key ) - this->m_Key ),
                           this->m_Key, static_cast<int>( depth ) );
        if ( !StringCmp( this->m_Key, section ) )
        {
          if ( depth == level )
          {
            this->m_LevelStack.push_back( this->Tell() );
            return 1;
          }
          if ( depth + 1 == level )
          {
            this->m_LevelStack.back() = this->Tell();
            return 1;
          }
        }
        ++depth;
        break;
      case TOKEN_SECTION_END:
        this->DebugOutput( "Leaving section %d.", static_cast<int>( depth ) );
        if ( !depth )
          return this->Fail( STATUS_BAD_LEVEL );
        if ( depth < level )
          return this->Fail( STATUS_OK );
        --depth;
        break;
      default:
        break;
    }
  }
}

int
TypedStreamInput::Begin()
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !this->SeekSectionStart() )
    return this->Fail( STATUS_SYSTEM_ERROR );
  return 1;
}

int
TypedStreamInput::End()
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( this->m_LevelStack.empty() )
    return this->Fail( STATUS_BAD_LEVEL );

  int depth = 1;
  while ( depth )
  {
    const int token = this->ReadScanToken();
    if ( token == TOKEN_END_OF_FILE )
      break;
    if ( token == TOKEN_SECTION_BEGIN )
    {
      this->DebugOutput( "Skipping section %.*s at level %d.", static_cast<int>( SkipToken( this->m_Key ) - this->m_Key ),
                         this->m_Key, depth );
      ++depth;
    }
    else if ( token == TOKEN_SECTION_END )
    {
      this->DebugOutput( "Leaving section %d.", depth );
      --depth;
    }
  }
  this->m_LevelStack.pop_back();
  return 1;
}

int
TypedStreamInput::Rewind()
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !this->m_LevelStack.empty() )
    this->m_LevelStack.pop_back();
  if ( !this->SeekSectionStart() )
    return this->Fail( STATUS_SYSTEM_ERROR );
  return 1;
}

int
TypedStreamInput::GenericReadArray( const char* key, const int type, void* array, const int count, const bool forward )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !array || count <= 0 || !key )
    return this->Fail( STATUS_BAD_ARGUMENT );

  const size_t level = this->m_LevelStack.size();
  if ( !forward && !this->SeekSectionStart() )
    return this->Fail( STATUS_SYSTEM_ERROR );

  while ( true )
  {
    switch ( this->ReadScanToken() )
    {
      case TOKEN_END_OF_FILE:
        // Keep the stack as the caller left it.
        this->m_LevelStack.resize( level );
        return 0;
      case TOKEN_SECTION_BEGIN:
        this->m_LevelStack.push_back( this->Tell() );
        break;
      case TOKEN_SECTION_END:
        if ( this->m_LevelStack.size() == level )
        {
          // The key is not there. The closing line stays unread, so the
          // stream remains inside the section it is in.
          this->UnreadLine();
          return this->Fail( STATUS_OK );
        }
        this->m_LevelStack.pop_back();
        break;
      case TOKEN_KEY:
        if ( this->m_LevelStack.size() == level && !StringCmp( this->m_Key, key ) )
          return this->ReadValues( type, array, count );
        break;
      default:
        break;
    }
  }
}

int
TypedStreamInput::ReadValues( const int type, void* array, const int count )
{
  switch ( type )
  {
    case VALUE_INT:
      return this->ReadNumbers(
        count, [array]( const int i, const char* p ) { return ConvertInt( p, static_cast<int*>( array )[i] ); }, nullptr );
    case VALUE_FLOAT:
      return this->ReadNumbers(
        count,
        [array]( const int i, const char* p )
        {
          double value;
          const char* const end = ConvertDouble( p, value );
          static_cast<float*>( array )[i] = static_cast<float>( value );
          return end;
        },
        nullptr );
    case VALUE_DOUBLE:
      return this->ReadNumbers(
        count, [array]( const int i, const char* p ) { return ConvertDouble( p, static_cast<double*>( array )[i] ); },
        static_cast<double*>( array ) );
    case VALUE_BOOL:
      if ( count != 1 )
        return this->Fail( STATUS_BAD_ARGUMENT );
      return this->ReadBoolValue( static_cast<int*>( array ) );
    case VALUE_BITS:
      return this->ReadBits( static_cast<unsigned char*>( array ), count );
    case VALUE_STRING:
      return this->ReadStrings( static_cast<char**>( array ), count );
    default:
      this->m_Status = STATUS_BAD_ARGUMENT;
      return 0;
  }
}

template<class TStore>
int
TypedStreamInput::ReadNumbers( const int count, TStore store, double* parallelTarget )
{
  // The parallel parse is tried once, after the key line; the serial parse
  // reads what it leaves.
  const int threads = ( parallelTarget && count > ParallelValues )
                        ? ThreadPoolThreads::GetGlobalThreadPool().ThreadsFor( ReadThreads::Requested() )
                        : 1;
  int i = 0;
  while ( true )
  {
    switch ( ScanValueTokens( this->m_Value, [&]( const char* p ) { return ( i == count ) ? nullptr : store( i++, p ); } ) )
    {
      case TOKENS_AT_STRING:
        return this->Fail( STATUS_WRONG_TYPE );
      case TOKENS_TAKEN:
        return 1;
      default:
        break;
    }
    if ( i == count )
      return 1;
    if ( parallelTarget && threads > 1 && count - i >= ParallelValues )
      i = this->ParseLinesInParallel( parallelTarget, i, count, threads );
    parallelTarget = nullptr;
    if ( !this->NextValueLine() )
      return 0;
  }
}

int
TypedStreamInput::ReadBoolValue( int* value )
{
  const char* p = this->m_Value;
  while ( true )
  {
    while ( IsBlank( *p ) )
      ++p;
    if ( *p != '\n' && *p )
      break;
    if ( !this->NextValueLine() )
      return 0;
    p = this->m_Value;
  }

  *value = ( LowerAscii( p[0] ) == 'y' && LowerAscii( p[1] ) == 'e' && LowerAscii( p[2] ) == 's' ) ? 1 : 0;
  return 1;
}

int
TypedStreamInput::ReadBits( unsigned char* bits, const int count )
{
  int i = 0;
  const char* p = this->m_Value;
  while ( true )
  {
    while ( IsBlank( *p ) )
      ++p;
    if ( *p == '\n' || !*p )
      return this->Fail( STATUS_BAD_ARGUMENT );
    for ( ; *p == '0' || *p == '1'; ++p )
    {
      const unsigned char mask = static_cast<unsigned char>( 1 << ( i & 7 ) );
      if ( *p == '1' )
        bits[i >> 3] |= mask;
      else
        bits[i >> 3] &= static_cast<unsigned char>( ~mask );
      if ( ++i == count )
        return 1;
    }

    if ( !this->NextValueLine() )
      return 0;
    p = this->m_Value;
  }
}

int
TypedStreamInput::ReadStrings( char** strings, const int count )
{
  int i = 0;
  const auto fail = [&]( const int status )
  {
    while ( i )
    {
      --i;
      free( strings[i] );
      strings[i] = nullptr;
    }
    this->m_Status = status;
    return 0;
  };

  while ( true )
  {
    // The tokenizer writes into its text, so it works on a copy of the line.
    const char* const end = this->m_Buffer.get() + this->m_LineEnd;
    try
    {
      this->m_StringLine.assign( this->m_Value, std::max( this->m_Value, end ) );
      this->m_StringLine.push_back( '\0' );
    }
    catch ( const std::bad_alloc& )
    {
      return fail( STATUS_SYSTEM_ERROR );
    }

    for ( char* token = this->StringSplit( this->m_StringLine.data() ); token; token = this->StringSplit( nullptr ) )
    {
      if ( i == count )
        return 1;
      if ( *token != '"' )
        return fail( STATUS_WRONG_TYPE );
      char* const value = static_cast<char*>( malloc( strlen( token ) + 1 ) );
      if ( !value )
        return fail( STATUS_SYSTEM_ERROR );
      Unescape( token, value );
      strings[i++] = value;
    }

    if ( i == count )
      return 1;
    if ( !this->NextValueLine() )
      return fail( STATUS_BAD_ARGUMENT );
  }
}

bool
TypedStreamInput::ReadBool( const char* key, const bool defaultValue, const bool forward )
{
  int value;
  if ( this->GenericReadArray( key, VALUE_BOOL, &value, 1, forward ) ||
       this->GenericReadArray( key, VALUE_INT, &value, 1, forward ) )
    return value != 0;
  return defaultValue;
}

int
TypedStreamInput::ReadInt( const char* key, const int defaultValue, const bool forward )
{
  int value;
  return this->GenericReadArray( key, VALUE_INT, &value, 1, forward ) ? value : defaultValue;
}

float
TypedStreamInput::ReadFloat( const char* key, const float defaultValue, const bool forward )
{
  float value;
  return this->GenericReadArray( key, VALUE_FLOAT, &value, 1, forward ) ? value : defaultValue;
}

double
TypedStreamInput::ReadDouble( const char* key, const double defaultValue, const bool forward )
{
  double value;
  return this->GenericReadArray( key, VALUE_DOUBLE, &value, 1, forward ) ? value : defaultValue;
}

int
TypedStreamInput::ReadBoolArray( const char* key, unsigned char* bits, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_BITS, bits, count, forward );
}

int
TypedStreamInput::ReadIntArray( const char* key, int* values, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_INT, values, count, forward );
}

int
TypedStreamInput::ReadFloatArray( const char* key, float* values, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_FLOAT, values, count, forward );
}

int
TypedStreamInput::ReadDoubleArray( const char* key, double* values, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_DOUBLE, values, count, forward );
}

char*
TypedStreamInput::ReadString( const char* key, const char* defaultValue, const bool forward )
{
  char* value = nullptr;
  if ( this->GenericReadArray( key, VALUE_STRING, &value, 1, forward ) )
    return value;
  return defaultValue ? strdup( defaultValue ) : nullptr;
}

std::string
TypedStreamInput::ReadStdString( const char* key, const std::string& defaultValue, const bool forward )
{
  char* const value = this->ReadString( key, nullptr, forward );
  if ( !value )
    return defaultValue;
  const std::string result( value );
  free( value );
  return result;
}

} // namespace vexa
