// vexa::PointFileMapper: maps the points of a file through a PointMapper into
// a file of the same layout, streaming: a text file of delimited lines
// (PointTextFormat) or a binary file of three-component points.
//
// The input is taken in chunks of whole lines (or whole points). A chunk is
// cut into pieces that the tasks of the global thread pool parse, map (in
// blocks of up to BlockPoints through PointMapper::Map, which orders a large
// block's points by the deformation's cells) and write into buffers of their
// own; the calling thread then writes the buffers in order
// and reads the next chunk. Chunks are sized from the time the previous one
// took, so that a batch lasts a few tens of milliseconds whatever a point
// costs, up to MaxChunkBytes: memory stays a few chunks whatever the size of
// the file. Between batches, on the calling thread, the host may interrupt
// (HostConsole::CheckInterrupt, whose exception passes through unchanged) and
// the progress function is told how far the input is read. Each point's
// result depends only on that point, so the output is the same byte for byte
// for every thread count.
//
// Text: the header line and lines without any character but blanks are
// copied unchanged; every other line must hold the coordinates, else the run
// ends with vexa::Exception "<input>: line N: <why>" (lines count from 1,
// header included). A line longer than MaxLineBytes is refused the same way.
// Everything but the coordinate fields is copied byte for byte, line ends and
// a last line without one included.
//
// Binary: Offset bytes, copied unchanged, then Count points (all that follow
// when Count is negative) of three doubles or three floats each, in the
// machine's byte order, then the rest, copied unchanged. A file that ends
// inside a point or holds fewer than Count points is refused. Failed points
// are written as the mapper's NA value.
//
// A failure (malformed input, a read or write error, an exception of the
// chain, an interrupt) leaves the sink uncommitted.

#pragma once

#include "base/PointMapper.h"
#include "io/PointTextFormat.h"
#include "io/files/ByteSink.h"
#include "io/files/ByteSource.h"

#include <cstdint>
#include <functional>

namespace vexa
{

class PointFileMapper
{
public:
  // Most points a task maps at once: blocks this large let the mapper take
  // their points in the order of the deformation's cells.
  static constexpr size_t BlockPoints = size_t( 1 ) << 14;

  // Most input bytes in one chunk, and the longest text line.
  static constexpr size_t MaxChunkBytes = size_t( 4 ) << 20;

  static constexpr size_t MaxLineBytes = size_t( 1 ) << 20;

  struct BinaryLayout
  {
    // Elements are floats (4 bytes) rather than doubles.
    bool m_Float = false;

    uint64_t m_Offset = 0;

    // Points to map; negative: all that follow the offset.
    int64_t m_Count = -1;
  };

  struct Result
  {
    // Points read (text: lines with coordinates).
    uint64_t m_Points = 0;

    PointMapper::Counts m_Counts;
  };

  // Called between batches: bytes of the input read so far and its size (0: unknown).
  using ProgressFunction = std::function<void( uint64_t, uint64_t )>;

  // threads: 0 for every thread of the global pool; at most that many are used.
  PointFileMapper( const PointMapper& mapper, int threads, ProgressFunction progress = ProgressFunction() );

  // Maps a text file; commits the sink on success.
  Result MapText( ByteSource& input, ByteSink& output, const PointTextFormat::Options& options ) const;

  // Maps a binary file; commits the sink on success.
  Result MapBinary( ByteSource& input, ByteSink& output, const BinaryLayout& layout ) const;

private:
  struct TextTask;
  struct BinaryTask;

  static void TextTaskFunction( void* const parameter, const size_t, const size_t, const size_t, const size_t );
  static void BinaryTaskFunction( void* const parameter, const size_t, const size_t, const size_t, const size_t );

  // Runs the tasks on the pool, or on this thread when there is one.
  template<class TTask>
  static void RunTasks( void ( *function )( void* const, const size_t, const size_t, const size_t, const size_t ),
                        std::vector<TTask>& tasks );

  // The next chunk size from the last one and the time it took.
  static size_t NextChunkBytes( size_t chunkBytes, double seconds, size_t minimum );

  // Between batches: the host's interrupt check and the progress report.
  void BetweenBatches( const ByteSource& input ) const;

  const PointMapper& m_Mapper;

  int m_Threads;

  ProgressFunction m_Progress;
};

} // namespace vexa
