/*
 * Streams a file of points through a PointMapper one chunk at a time and writes the same layout
 * back out. MapText and MapBinary each keep one growing byte buffer and cut every chunk into
 * pieces, described by TextTask or BinaryTask objects. RunTasks runs those pieces on the global
 * pool, or inline when there is only one. The calling thread then merges the counts and writes the
 * outputs in piece order. Task objects live across batches so their scratch keeps its capacity.
 * After each batch, NextChunkBytes resizes the chunk from the measured time, and BetweenBatches
 * checks for an interrupt and reports progress.
 */
#include "io/PointFileMapper.h"

#include "system/Exception.h"
#include "system/HostConsole.h"
#include "system/ThreadPoolThreads.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace vexa
{

namespace
{

using Clock = std::chrono::steady_clock;

// Time a batch should take: short enough that an interrupt and the progress
// report respond at once, long enough that handing out a batch costs nothing.
constexpr double BatchSeconds = 0.05;

// The first chunk, which measures what the points cost.
constexpr size_t FirstChunkBytes = 64 * 1024;

// Pieces per thread a chunk is cut into, so that a thread that meets cheap
// points takes more.
constexpr size_t PiecesPerThread = 4;

// Reads until size bytes are in buffer from filled on, or the input ends;
// returns whether it ended.
bool
Fill( ByteSource& input, std::vector<char>& buffer, size_t& filled, const size_t size )
{
  // Resizing only grows the buffer, so the bytes before filled stay in place.
  if ( buffer.size() < filled + size )
    buffer.resize( filled + size );
  const size_t got = input.Read( buffer.data() + filled, size );
  filled += got;
  // A short read is taken as the end of the input: asking for 65536 bytes and getting 1000 adds
  // 1000 to filled and returns true.
  return got < size;
}

bool
IsBlankLine( const char* begin, const char* end )
{
  // Carriage returns and newlines count as blanks here, so a line holding only "\r" before its
  // "\n" is copied rather than parsed.
  for ( ; begin < end; ++begin )
    if ( *begin != ' ' && *begin != '\t' && *begin != '\r' && *begin != '\n' )
      return false;
  return true;
}

// Copies the input to the output until it ends or, with a limit, limit bytes
// are copied; returns the bytes copied.
uint64_t
Copy( ByteSource& input, ByteSink& output, std::vector<char>& buffer, const uint64_t limit )
{
  uint64_t copied = 0;
  buffer.resize( std::max<size_t>( buffer.size(), FirstChunkBytes ) );
  while ( copied < limit )
  {
    // With limit UINT64_MAX this copies all that is left; with limit 0 it reads nothing. With
    // limit 100000 and a 65536-byte buffer, it reads 65536 and then 34464.
    const size_t want = static_cast<size_t>( std::min<uint64_t>( buffer.size(), limit - copied ) );
    const size_t got = input.Read( buffer.data(), want );
    output.Write( buffer.data(), got );
    copied += got;
    // A short read ends the copy; the caller compares the returned count with its limit.
    if ( got < want )
      break;
  }
  return copied;
}

} // namespace

// One piece of a text chunk: whole lines in, mapped lines out.
struct PointFileMapper::TextTask
{
  const PointMapper* m_Mapper;
  const PointTextFormat* m_Format;
  const char* m_Begin;
  const char* m_End;

  // The mapped lines; its capacity is kept from batch to batch.
  std::string m_Out;

  // m_Lines counts every line of the piece, blank ones included, so that MapText can number the
  // lines of later pieces; m_Points counts only the lines with coordinates.
  uint64_t m_Lines;
  uint64_t m_Points;
  PointMapper::Counts m_Counts;

  // A block of lines: its points, their fields, where each line begins and
  // ends, and the point of each line (BlockPoints for a blank line). Sized
  // once, kept from batch to batch with the mapper's ordering scratch.
  std::vector<PointMapper::SpaceVectorType> m_PointBuffer;
  std::vector<PointTextFormat::Fields> m_Fields;
  std::vector<const char*> m_LineBegin;
  std::vector<const char*> m_LineEnd;
  std::vector<size_t> m_PointOf;
  PointMapper::Workspace m_Workspace;

  // The first line (from 0 in the piece) that could not be read, and why.
  bool m_Failed;
  uint64_t m_FailedLine;
  std::string m_Why;
};

// One piece of a binary chunk, mapped in place.
struct PointFileMapper::BinaryTask
{
  const PointMapper* m_Mapper;
  bool m_Float;
  // Points into MapBinary's chunk buffer; the task rewrites its m_NumberOfPoints points there in
  // place.
  char* m_Data;
  size_t m_NumberOfPoints;
  PointMapper::Counts m_Counts;

  // A block of points, kept from batch to batch with the mapper's ordering
  // scratch.
  std::vector<PointMapper::SpaceVectorType> m_PointBuffer;
  PointMapper::Workspace m_Workspace;
};

PointFileMapper::PointFileMapper( const PointMapper& mapper, const int threads, ProgressFunction progress )
  : m_Mapper( mapper ),
    m_Threads( threads == 1 ? 1 : ThreadPoolThreads::GetGlobalThreadPool().ThreadsFor( threads ) ),
    m_Progress( std::move( progress ) )
{
}

void
PointFileMapper::TextTaskFunction( void* const parameter, const size_t, const size_t, const size_t, const size_t )
{
  TextTask& task = *static_cast<TextTask*>( parameter );
  // Task objects are reused from batch to batch, so every result is reset before the piece is
  // read.
  task.m_Out.clear();
  task.m_Lines = 0;
  task.m_Points = 0;
  task.m_Counts = PointMapper::Counts();
  task.m_Failed = false;

  // After the first batch these resizes change nothing, so a block allocates nothing.
  task.m_PointBuffer.resize( BlockPoints );
  task.m_Fields.resize( BlockPoints );
  task.m_LineBegin.resize( BlockPoints );
  task.m_LineEnd.resize( BlockPoints );
  task.m_PointOf.resize( BlockPoints );
  PointMapper::SpaceVectorType* points = task.m_PointBuffer.data();
  PointTextFormat::Fields* fields = task.m_Fields.data();
  const char** lineBegin = task.m_LineBegin.data();
  const char** lineEnd = task.m_LineEnd.data();
  size_t* pointOf = task.m_PointOf.data();

  const char* p = task.m_Begin;
  while ( p < task.m_End )
  {
    size_t nLines = 0;
    size_t nPoints = 0;
    // A block ends after BlockPoints lines, blank or not, so nPoints never exceeds the slots of
    // the scratch vectors.
    for ( ; nLines < BlockPoints && p < task.m_End; ++nLines )
    {
      const void* newline = std::memchr( p, '\n', static_cast<size_t>( task.m_End - p ) );
      const char* end = newline ? static_cast<const char*>( newline ) : task.m_End;
      lineBegin[nLines] = p;
      // The stored end includes the "\n", so copying or rewriting [lineBegin, lineEnd) keeps the
      // line end. A last line without one ends at m_End.
      lineEnd[nLines] = newline ? end + 1 : end;
      // BlockPoints marks a blank line, since no point index reaches it.
      pointOf[nLines] = BlockPoints;
      if ( !IsBlankLine( p, end ) )
      {
        if ( !task.m_Format->Parse( p, end, fields[nPoints], points[nPoints] ) )
        {
          task.m_Failed = true;
          // The index counts from the start of the piece: the lines of earlier blocks plus this
          // line's place in the block. MapText throws on m_Failed, so the partly built m_Out is
          // never written.
          task.m_FailedLine = task.m_Lines + nLines;
          task.m_Why = task.m_Format->WhyNot( p, end );
          return;
        }
        pointOf[nLines] = nPoints++;
      }
      p = lineEnd[nLines];
    }

    // The whole block is parsed before mapping, so Map gets up to BlockPoints points at once and
    // maps them in place.
    task.m_Counts += task.m_Mapper->Map( points, nPoints, task.m_Workspace );
    for ( size_t i = 0; i < nLines; ++i )
    {
      // Blank lines go out as they were read; every other line is rebuilt around its mapped point,
      // in input order.
      if ( pointOf[i] == BlockPoints )
        task.m_Out.append( lineBegin[i], static_cast<size_t>( lineEnd[i] - lineBegin[i] ) );
      else
        task.m_Format->AppendLine( task.m_Out, lineBegin[i], lineEnd[i], fields[pointOf[i]], points[pointOf[i]] );
    }
    task.m_Lines += nLines;
    task.m_Points += nPoints;
  }
}

void
PointFileMapper::BinaryTaskFunction( void* const parameter, const size_t, const size_t, const size_t, const size_t )
{
  BinaryTask& task = *static_cast<BinaryTask*>( parameter );
  task.m_Counts = PointMapper::Counts();
  const size_t elementBytes = task.m_Float ? sizeof( float ) : sizeof( double );
  // With no points the scratch is empty and the loop does not run.
  task.m_PointBuffer.resize( std::min( BlockPoints, task.m_NumberOfPoints ) );
  PointMapper::SpaceVectorType* points = task.m_PointBuffer.data();
  for ( size_t first = 0; first < task.m_NumberOfPoints; first += BlockPoints )
  {
    const size_t count = std::min( BlockPoints, task.m_NumberOfPoints - first );
    // Each point is three consecutive elements. With doubles, block first = 16384 starts 16384 * 3
    // * 8 = 393216 bytes into the piece.
    char* data = task.m_Data + first * 3 * elementBytes;
    // Elements are copied with memcpy: the file gives no alignment.
    for ( size_t i = 0; i < 3 * count; ++i )
    {
      double value;
      if ( task.m_Float )
      {
        float element;
        std::memcpy( &element, data + i * elementBytes, sizeof( element ) );
        value = element;
      }
      else
        std::memcpy( &value, data + i * elementBytes, sizeof( value ) );
      // Element i is component i % 3 of point i / 3: element 7 is the y component of point 2.
      points[i / 3][static_cast<int>( i % 3 )] = value;
    }

    task.m_Counts += task.m_Mapper->Map( points, count, task.m_Workspace );

    // The mapped values overwrite the same bytes, narrowed back to float for a float file;
    // MapBinary then writes the buffer as one block.
    for ( size_t i = 0; i < 3 * count; ++i )
    {
      const double value = points[i / 3][static_cast<int>( i % 3 )];
      if ( task.m_Float )
      {
        const float element = static_cast<float>( value );
        std::memcpy( data + i * elementBytes, &element, sizeof( element ) );
      }
      else
        std::memcpy( data + i * elementBytes, &value, sizeof( value ) );
    }
  }
}

template<class TTask>
void
PointFileMapper::RunTasks( void ( *function )( void* const, const size_t, const size_t, const size_t, const size_t ),
                           std::vector<TTask>& tasks )
{
  // A single task runs on the calling thread without the pool.
  if ( tasks.size() == 1 )
    function( &tasks[0], 0, 1, 0, 1 );
  else
    ThreadPoolThreads::GetGlobalThreadPool().Run( function, tasks );
}

size_t
PointFileMapper::NextChunkBytes( const size_t chunkBytes, const double seconds, const size_t minimum )
{
  // The chunk scales by BatchSeconds over the time taken, at most by 4, and by 4 when no time was
  // measured. For example, 65536 bytes in 0.2 s gives 16384, which is raised to the minimum of
  // 65536. The same bytes in 0.01 s gives a scale of 5, capped at 4, so 262144.
  const double scale = ( seconds > 0 ) ? std::min( 4.0, BatchSeconds / seconds ) : 4.0;
  const double next = std::max( static_cast<double>( minimum ), chunkBytes * scale );
  return static_cast<size_t>( std::min( next, static_cast<double>( MaxChunkBytes ) ) );
}

void
PointFileMapper::BetweenBatches( const ByteSource& input ) const
{
  // An interrupt leaves by exception, before the progress report and with the sink uncommitted.
  HostConsole::CheckInterrupt();
  if ( this->m_Progress )
    this->m_Progress( input.Position(), input.Size() );
}

PointFileMapper::Result
PointFileMapper::MapText( ByteSource& input, ByteSink& output, const PointTextFormat::Options& options ) const
{
  std::vector<char> buffer;
  size_t filled = 0;
  bool ended = false;

  // The first line settles the layout.
  const char* firstEnd = nullptr;
  // Reads FirstChunkBytes at a time and searches only the new bytes for a newline; if the input
  // ends first, the whole input is the first line.
  while ( !firstEnd )
  {
    const size_t searched = filled;
    ended = Fill( input, buffer, filled, FirstChunkBytes );
    const void* newline = std::memchr( buffer.data() + searched, '\n', filled - searched );
    if ( newline )
      firstEnd = static_cast<const char*>( newline );
    else if ( filled > MaxLineBytes )
      throw Exception( input.Name() + ": line 1 is longer than " + std::to_string( MaxLineBytes ) + " bytes" );
    else if ( ended )
      firstEnd = buffer.data() + filled;
  }
  Result result;
  // Empty input gives a committed empty output and a zero result.
  if ( filled == 0 )
  {
    output.Commit();
    return result;
  }

  std::unique_ptr<PointTextFormat> format;
  try
  {
    // firstEnd is used only before the next Fill, which may move the buffer.
    format.reset( new PointTextFormat( options, buffer.data(), firstEnd ) );
  }
  catch ( const Exception& ex )
  {
    // Layout errors do not name the file, so the input's name is put in front.
    throw Exception( input.Name() + ": " + ex.what() );
  }

  size_t start = 0;
  uint64_t linesBefore = 0;
  if ( format->HasHeader() )
  {
    // The header is copied with its "\n". The min keeps start within the buffer when the header is
    // the whole input and has no line end.
    start = std::min<size_t>( filled, static_cast<size_t>( firstEnd - buffer.data() ) + 1 );
    output.Write( buffer.data(), start );
    linesBefore = 1;
  }

  // Several pieces per thread let a thread that finishes early take more.
  const size_t nPieces = ( this->m_Threads > 1 ) ? PiecesPerThread * static_cast<size_t>( this->m_Threads ) : 1;
  std::vector<TextTask> tasks( nPieces );
  size_t chunkBytes = FirstChunkBytes;
  while ( true )
  {
    // Unread bytes move to the front, and the chunk is filled up.
    if ( !ended && filled - start < chunkBytes )
    {
      // The unread tail moves to the front, then the buffer is filled up to chunkBytes bytes.
      // begin and cut are taken afterwards because Fill may reallocate.
      std::memmove( buffer.data(), buffer.data() + start, filled - start );
      filled -= start;
      start = 0;
      ended = Fill( input, buffer, filled, chunkBytes - filled );
    }
    const char* begin = buffer.data() + start;
    const char* cut = buffer.data() + filled;
    // Until the input ends, the chunk is cut after its last "\n", so the pieces hold whole lines
    // and a partial line waits for the next batch. At the end, the last line is taken as it is.
    if ( !ended )
    {
      const char* last = begin;
      for ( const char* p = cut; p > begin; --p )
        if ( p[-1] == '\n' )
        {
          last = p;
          break;
        }
      if ( last == begin )
      {
        // No whole line in the chunk: read on, unless the line is too long.
        if ( filled - start >= MaxLineBytes )
          throw Exception( input.Name() + ": line " + std::to_string( linesBefore + 1 ) + " is longer than " +
                           std::to_string( MaxLineBytes ) + " bytes" );
        // The chunk doubles so the next refill can reach the line end: 65536 unread bytes without
        // a newline make the next chunk 131072 bytes.
        chunkBytes = std::min( 2 * std::max( chunkBytes, filled - start ), MaxChunkBytes + MaxLineBytes );
        continue;
      }
      cut = last;
    }
    if ( cut == begin )
      break;

    // Pieces of about equal size, ending at line ends.
    const size_t pieceBytes = static_cast<size_t>( cut - begin ) / nPieces + 1;
    std::vector<TextTask>::size_type used = 0;
    for ( const char* p = begin; p < cut; ++used )
    {
      const char* end = cut;
      if ( used + 1 < nPieces && static_cast<size_t>( cut - p ) > pieceBytes )
      {
        const void* newline = std::memchr( p + pieceBytes, '\n', static_cast<size_t>( cut - p - pieceBytes ) );
        end = newline ? static_cast<const char*>( newline ) + 1 : cut;
      }
      tasks[used].m_Mapper = &this->m_Mapper;
      tasks[used].m_Format = format.get();
      tasks[used].m_Begin = p;
      tasks[used].m_End = end;
      p = end;
    }
    // Unused tasks get an empty range, so they only reset their results.
    for ( size_t k = used; k < nPieces; ++k )
      tasks[k].m_Begin = tasks[k].m_End = cut;

    const Clock::time_point batchStart = Clock::now();
    RunTasks( TextTaskFunction, tasks );

    for ( const TextTask& task : tasks )
    {
      if ( task.m_Failed )
        throw Exception( input.Name() + ": line " + std::to_string( linesBefore + task.m_FailedLine + 1 ) + ": " + task.m_Why );
      linesBefore += task.m_Lines;
      result.m_Points += task.m_Points;
      result.m_Counts += task.m_Counts;
      output.Write( task.m_Out.data(), task.m_Out.size() );
    }
    start = static_cast<size_t>( cut - buffer.data() );
    chunkBytes =
      NextChunkBytes( chunkBytes, std::chrono::duration<double>( Clock::now() - batchStart ).count(), FirstChunkBytes );
    this->BetweenBatches( input );
    // Ends once the input has ended and every byte has been taken.
    if ( ended && start == filled )
      break;
  }
  output.Commit();
  return result;
}

PointFileMapper::Result
PointFileMapper::MapBinary( ByteSource& input, ByteSink& output, const BinaryLayout& layout ) const
{
  std::vector<char> buffer;
  // The offset bytes go to the output unchanged before any point is read.
  if ( Copy( input, output, buffer, layout.m_Offset ) < layout.m_Offset )
    throw Exception( input.Name() + ": the file is shorter than the offset of " + std::to_string( layout.m_Offset ) + " bytes" );

  const size_t pointBytes = 3 * ( layout.m_Float ? sizeof( float ) : sizeof( double ) );
  const size_t nPieces = ( this->m_Threads > 1 ) ? PiecesPerThread * static_cast<size_t>( this->m_Threads ) : 1;
  std::vector<BinaryTask> tasks( nPieces );
  Result result;
  size_t chunkBytes = FirstChunkBytes;
  bool ended = false;
  while ( !ended && ( layout.m_Count < 0 || result.m_Points < static_cast<uint64_t>( layout.m_Count ) ) )
  {
    // At least one point per chunk, and never more than Count still needs.
    uint64_t chunkPoints = std::max<size_t>( 1, chunkBytes / pointBytes );
    if ( layout.m_Count >= 0 )
      chunkPoints = std::min<uint64_t>( chunkPoints, static_cast<uint64_t>( layout.m_Count ) - result.m_Points );
    // Each batch reads whole points into the start of the buffer, so nothing carries over from one
    // batch to the next.
    size_t filled = 0;
    ended = Fill( input, buffer, filled, static_cast<size_t>( chunkPoints ) * pointBytes );
    const size_t nPoints = filled / pointBytes;
    // With a Count, a partial point means the file ended early, and the next check refuses it.
    if ( filled % pointBytes != 0 && layout.m_Count < 0 )
      throw Exception( input.Name() + ": the file ends inside a point, " + std::to_string( filled % pointBytes ) +
                       " bytes after point " + std::to_string( result.m_Points + nPoints ) );
    if ( ended && layout.m_Count >= 0 && result.m_Points + nPoints < static_cast<uint64_t>( layout.m_Count ) )
      throw Exception( input.Name() + ": the file holds " + std::to_string( result.m_Points + nPoints ) +
                       " points after the offset, not " + std::to_string( layout.m_Count ) );

    // Ceiling division: 10 points in 4 pieces give 3, 3, 3 and 1, while 2 points give 1, 1, 0 and
    // 0, because first is capped at nPoints.
    const size_t perPiece = ( nPoints + nPieces - 1 ) / nPieces;
    for ( size_t k = 0; k < nPieces; ++k )
    {
      const size_t first = std::min( nPoints, k * perPiece );
      BinaryTask& task = tasks[k];
      task.m_Mapper = &this->m_Mapper;
      task.m_Float = layout.m_Float;
      task.m_Data = buffer.data() + first * pointBytes;
      task.m_NumberOfPoints = std::min( nPoints - first, perPiece );
      task.m_Counts = PointMapper::Counts();
    }
    const Clock::time_point batchStart = Clock::now();
    RunTasks( BinaryTaskFunction, tasks );
    for ( const BinaryTask& task : tasks )
      result.m_Counts += task.m_Counts;
    output.Write( buffer.data(), nPoints * pointBytes );
    result.m_Points += nPoints;

    chunkBytes =
      NextChunkBytes( chunkBytes, std::chrono::duration<double>( Clock::now() - batchStart ).count(), FirstChunkBytes );
    this->BetweenBatches( input );
  }
  // Whatever follows the mapped points is copied unchanged.
  Copy( input, output, buffer, UINT64_MAX );
  output.Commit();
  return result;
}

} // namespace vexa
