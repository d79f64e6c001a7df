#include "base/RowOrder.h"

#include "base/PointMapper.h"
#include "system/Memory.h"
#include "system/ThreadPoolThreads.h"

#include <algorithm>

namespace vexa
{

namespace
{

// What the tasks of a sort share. m_Counts holds m_Bins counts per task,
// task after task; between a count and its scatter they become the places
// where the task's next row of each digit goes.
struct Sorter
{
  const PointMapper& m_Mapper;
  RowOrder::Rows m_Rows;
  size_t m_Tasks;
  unsigned m_LowBits;
  size_t m_Bins;
  uint32_t* m_Order;
  uint64_t* m_Pairs;
  uint32_t* m_Counts;
};

// A pass over the elements [begin, end) of a task's part.
using Pass = void ( * )( const Sorter&, uint32_t* counts, size_t begin, size_t end );

// A task's share of a round of a pass.
struct Part
{
  const Sorter* m_Sorter;
  Pass m_Pass;
  uint32_t* m_Counts;
  size_t m_Begin;
  size_t m_End;
};

// Each row's key, kept in the order's place, and the count of its low digit.
void
KeyPass( const Sorter& s, uint32_t* counts, const size_t begin, const size_t end )
{
  const uint32_t lowMask = static_cast<uint32_t>( s.m_Bins - 1 );
  const std::array<const double*, 3>& columns = s.m_Rows.m_Columns;
  for ( size_t i = begin; i < end; ++i )
  {
    const size_t at = i * s.m_Rows.m_Stride;
    const double xyz[3] = { columns[0][at], columns[1][at], columns[2][at] };
    const uint32_t key = s.m_Mapper.Key( PointMapper::SpaceVectorType( xyz ) );
    s.m_Order[i] = key;
    ++counts[key & lowMask];
    if ( s.m_Rows.m_CopyTo[0] )
      for ( int col = 0; col < 3; ++col )
        s.m_Rows.m_CopyTo[col][i] = xyz[col];
  }
}

// The rows' (high digit, row) pairs, in the order of the low digits.
void
LowScatterPass( const Sorter& s, uint32_t* places, const size_t begin, const size_t end )
{
  const uint32_t lowMask = static_cast<uint32_t>( s.m_Bins - 1 );
  for ( size_t i = begin; i < end; ++i )
  {
    const uint32_t key = s.m_Order[i];
    s.m_Pairs[places[key & lowMask]++] = ( static_cast<uint64_t>( key >> s.m_LowBits ) << 32 ) | i;
  }
}

void
HighCountPass( const Sorter& s, uint32_t* counts, const size_t begin, const size_t end )
{
  for ( size_t j = begin; j < end; ++j )
    ++counts[s.m_Pairs[j] >> 32];
}

void
HighScatterPass( const Sorter& s, uint32_t* places, const size_t begin, const size_t end )
{
  for ( size_t j = begin; j < end; ++j )
    s.m_Order[places[s.m_Pairs[j] >> 32]++] = static_cast<uint32_t>( s.m_Pairs[j] );
}

void
PartTask( void* const parameter, const size_t, const size_t, const size_t, const size_t )
{
  const Part& part = *static_cast<const Part*>( parameter );
  part.m_Pass( *part.m_Sorter, part.m_Counts, part.m_Begin, part.m_End );
}

// Runs pass over the consecutive parts of the tasks, in rounds.
void
RunPass( const Sorter& s, const Pass pass, std::vector<Part>& parts, Part& single, const RowOrder::Checkpoint& checkpoint )
{
  const size_t n = s.m_Rows.m_Count;
  const size_t partRows = ( n + s.m_Tasks - 1 ) / s.m_Tasks;
  for ( size_t offset = 0; offset < partRows; offset += RowOrder::RoundRows )
  {
    for ( size_t t = 0; t < s.m_Tasks; ++t )
    {
      Part& part = ( s.m_Tasks == 1 ) ? single : parts[t];
      const size_t first = t * partRows;
      part.m_Sorter = &s;
      part.m_Pass = pass;
      part.m_Counts = s.m_Counts + t * s.m_Bins;
      part.m_Begin = std::min( n, first + offset );
      part.m_End = std::min( n, first + std::min( partRows, offset + RowOrder::RoundRows ) );
    }
    if ( s.m_Tasks == 1 )
      PartTask( &single, 0, 1, 0, 1 );
    else
      ThreadPoolThreads::GetGlobalThreadPool().Run( PartTask, parts );
    if ( checkpoint )
      checkpoint();
  }
}

// Turns the counts of every task into the places of each task's first
// element of each digit: digit by digit, task by task.
void
CountsToPlaces( const Sorter& s )
{
  uint32_t place = 0;
  for ( size_t digit = 0; digit < s.m_Bins; ++digit )
    for ( size_t t = 0; t < s.m_Tasks; ++t )
    {
      uint32_t& count = s.m_Counts[t * s.m_Bins + digit];
      const uint32_t here = count;
      count = place;
      place += here;
    }
}

} // namespace

void
RowOrder::Sort( const PointMapper& mapper, const Rows& rows, const size_t nTasks, Workspace& workspace,
                const Checkpoint& checkpoint )
{
  const size_t n = rows.m_Count;
  const size_t tasks = std::max<size_t>( 1, std::min( nTasks, n ) );
  unsigned bits = 1;
  while ( bits < 32 && ( size_t( 1 ) << bits ) < mapper.NumberOfKeys() )
    ++bits;
  const unsigned lowBits = ( bits + 1 ) / 2;
  const size_t bins = size_t( 1 ) << lowBits;

  Memory::ResizeForWrite( workspace.m_Order, n );
  Memory::ResizeForWrite( workspace.m_Pairs, n );
  workspace.m_Counts.assign( tasks * bins, 0 );
  const Sorter sorter{
    mapper, rows, tasks, lowBits, bins, workspace.m_Order.data(), workspace.m_Pairs.data(), workspace.m_Counts.data()
  };
  // One task runs on the calling thread and needs no list of parts (a sort
  // of each block of a loop then allocates nothing).
  std::vector<Part> parts( tasks > 1 ? tasks : 0 );
  Part single{};

  RunPass( sorter, KeyPass, parts, single, checkpoint );
  CountsToPlaces( sorter );
  RunPass( sorter, LowScatterPass, parts, single, checkpoint );
  std::fill( workspace.m_Counts.begin(), workspace.m_Counts.end(), 0 );
  RunPass( sorter, HighCountPass, parts, single, checkpoint );
  CountsToPlaces( sorter );
  RunPass( sorter, HighScatterPass, parts, single, checkpoint );
}

} // namespace vexa
