#include "host/PointLoop.h"

#include "host/ProgressBar.h"
#include "system/Memory.h"
#include "system/ThreadPoolThreads.h"

#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vexar
{

namespace
{

using Clock = std::chrono::steady_clock;

double
SecondsSince( const Clock::time_point start )
{
  return std::chrono::duration<double>( Clock::now() - start ).count();
}

// Time a batch should take: short enough that Ctrl-C and the progress bar
// respond at once, long enough that handing out a batch costs nothing.
constexpr double BatchSeconds = 0.02;

// Serial work below which the thread pool is not worth waking: waking it and
// waiting for the batch to end costs a few microseconds.
constexpr double PoolWorthSeconds = 50e-6;

// Small calls are cut into smaller blocks, down to this many rows, so that
// they too are shared among the threads (a loop of calls of a few hundred
// points through a deformation is common).
constexpr int MinBlockRows = 16;

// Fewest rows a thread sorts: a pass over fewer takes less time than waking
// the pool for it.
constexpr R_xlen_t MinSortRowsPerTask = R_xlen_t( 1 ) << 15;

// Blocks per thread a small call is cut into.
constexpr R_xlen_t BlocksPerThread = 8;

// Rows of a block in the order of their keys mapped at a time, and how many
// places of the order ahead of them the loop asks for the rows' lines.
constexpr int OrderedStepRows = 32;
constexpr int PrefetchDistance = 64;

} // namespace

PointLoop::PointLoop( const vexa::PointMapper& mapper )
  : m_Mapper( mapper )
{
}

// What the tasks of one batch share: each task takes blocks from m_Next
// until it passes m_End, so a thread that meets cheap points takes more.
struct PointLoop::BatchState
{
  const PointLoop* m_Loop;
  InColumns m_In;
  OutColumns m_Out;
  // The rows in the order they are mapped (null: one after the other).
  const uint32_t* m_Order;
  R_xlen_t m_NRows;
  int m_BlockRows;
  std::atomic<R_xlen_t> m_Next;
  R_xlen_t m_End;
};

// One task's share of a batch: the batch, what this task counted, and the
// block buffer it keeps from batch to batch.
struct PointLoop::TaskState
{
  BatchState* m_Batch = nullptr;
  size_t m_Fallbacks = 0;
  std::vector<vexa::PointMapper::SpaceVectorType> m_Points;
};

void
PointLoop::MapBlocksTask( void* const parameter, const size_t, const size_t, const size_t, const size_t )
{
  TaskState& task = *static_cast<TaskState*>( parameter );
  BatchState& batch = *task.m_Batch;
  try
  {
    for ( R_xlen_t block = batch.m_Next++; block < batch.m_End; block = batch.m_Next++ )
    {
      const R_xlen_t first = block * batch.m_BlockRows;
      const int count = static_cast<int>( std::min<R_xlen_t>( batch.m_BlockRows, batch.m_NRows - first ) );
      task.m_Fallbacks += batch.m_Loop->MapBlock( batch, first, count, task );
    }
  }
  catch ( ... )
  {
    // The call fails as a whole: the other tasks stop after their current block.
    batch.m_Next = batch.m_End;
    throw;
  }
}

size_t
PointLoop::MapBlock( const BatchState& batch, const R_xlen_t first, const int count, TaskState& task ) const
{
  if ( task.m_Points.size() < static_cast<size_t>( count ) )
    task.m_Points.resize( static_cast<size_t>( count ) );
  vexa::PointMapper::SpaceVectorType* points = task.m_Points.data();
  if ( !batch.m_Order )
    return this->MapRows( batch, points, nullptr, first, count );

  // Rows in the order of their keys lie far apart in the columns: the block
  // is mapped a few rows at a time, and the columns' lines of the rows
  // PrefetchRows places ahead are asked for meanwhile, so that they arrive
  // while the rows before them are mapped.
  const uint32_t* rows = batch.m_Order + first;
  this->PrefetchRows( batch, rows, 0, std::min( count, PrefetchDistance ) );
  size_t fallbacks = 0;
  for ( int step = 0; step < count; step += OrderedStepRows )
  {
    const int n = std::min( OrderedStepRows, count - step );
    this->PrefetchRows( batch, rows, std::min( count, step + PrefetchDistance ), std::min( count, step + PrefetchDistance + n ) );
    fallbacks += this->MapRows( batch, points + step, rows + step, first + step, n );
  }
  return fallbacks;
}

void
PointLoop::PrefetchRows( const BatchState& batch, const uint32_t* rows, const int begin, const int end )
{
  for ( int i = begin; i < end; ++i )
    for ( int col = 0; col < 3; ++col )
    {
      if ( batch.m_Out[col] )
        vexa::Memory::PrefetchForWrite( batch.m_Out[col] + rows[i] );
      if ( batch.m_In[col] != batch.m_Out[col] )
        vexa::Memory::PrefetchForRead( batch.m_In[col] + rows[i] );
    }
}

size_t
PointLoop::MapRows( const BatchState& batch, vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows,
                    const R_xlen_t first, const int count ) const
{
  for ( int col = 0; col < 3; ++col )
  {
    const double* column = batch.m_In[col];
    if ( rows )
      for ( int i = 0; i < count; ++i )
        points[i][col] = column[rows[i]];
    else
      for ( int i = 0; i < count; ++i )
        points[i][col] = column[first + i];
  }

  const size_t fallbacks = this->MapPoints( points, rows, first, count );

  // A loop that writes what it computes itself gives no point columns.
  if ( !batch.m_Out[0] )
    return fallbacks;
  for ( int col = 0; col < 3; ++col )
  {
    double* column = batch.m_Out[col];
    if ( rows )
      for ( int i = 0; i < count; ++i )
        column[rows[i]] = points[i][col];
    else
      for ( int i = 0; i < count; ++i )
        column[first + i] = points[i][col];
  }
  return fallbacks;
}

size_t
PointLoop::MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t*, R_xlen_t, const int count ) const
{
  return this->m_Mapper.Map( points, static_cast<size_t>( count ) ).m_Fallbacks;
}

std::vector<uint32_t>
PointLoop::OrderRows( const InColumns& in, const OutColumns& out, const R_xlen_t nRows, const int nThreads ) const
{
  vexa::RowOrder::Workspace workspace;
  if ( !this->m_Mapper.HasLocalityKeys() || nRows < static_cast<R_xlen_t>( vexa::PointMapper::MinOrderedPoints ) ||
       nRows > static_cast<R_xlen_t>( UINT32_MAX ) )
    return std::move( workspace.m_Order );

  const vexa::RowOrder::Rows rows{ in, 1, static_cast<size_t>( nRows ), out };
  const R_xlen_t tasks = std::max<R_xlen_t>( 1, std::min<R_xlen_t>( nThreads, nRows / MinSortRowsPerTask ) );
  vexa::RowOrder::Sort( this->m_Mapper, rows, static_cast<size_t>( tasks ), workspace, [] { Rcpp::checkUserInterrupt(); } );
  return std::move( workspace.m_Order );
}

size_t
PointLoop::MapBlocks( const InColumns& in, const OutColumns& out, const uint32_t* order, const R_xlen_t nRows,
                      const int blockRows, const R_xlen_t firstBlock, const R_xlen_t nBlocks,
                      std::vector<TaskState>& tasks ) const
{
  BatchState batch{ this, in, out, order, nRows, blockRows, { firstBlock }, firstBlock + nBlocks };
  for ( TaskState& task : tasks )
  {
    task.m_Batch = &batch;
    task.m_Fallbacks = 0;
  }

  if ( tasks.size() == 1 )
    MapBlocksTask( &tasks[0], 0, 1, 0, 1 );
  else
    vexa::ThreadPoolThreads::GetGlobalThreadPool().Run( MapBlocksTask, tasks );

  size_t fallbacks = 0;
  for ( const TaskState& task : tasks )
    fallbacks += task.m_Fallbacks;
  return fallbacks;
}

size_t
PointLoop::Run( const InColumns& in, const OutColumns& out, const R_xlen_t nRows, const int threads, const bool progress ) const
{
  // One thread needs no pool (nor its construction).
  const int nThreads = ( threads == 1 ) ? 1 : vexa::ThreadPoolThreads::GetGlobalThreadPool().ThreadsFor( threads );
  const R_xlen_t rowsPerThreadBlock = ( nRows + BlocksPerThread * nThreads - 1 ) / ( BlocksPerThread * nThreads );
  const int blockRows =
    static_cast<int>( std::max<R_xlen_t>( MinBlockRows, std::min<R_xlen_t>( BlockRows, rowsPerThreadBlock ) ) );
  const R_xlen_t nBlocks = ( nRows + blockRows - 1 ) / blockRows;
  // Task records, made once per call and reused by every batch: one for
  // batches on R's thread, one per thread for batches on the pool.
  std::vector<TaskState> serial( 1 );
  std::vector<TaskState> parallel( static_cast<size_t>( nThreads ) );
  bool onPool = false;
  ProgressBar bar( static_cast<double>( nRows ), progress && nRows > 0 );

  // The result columns are not yet touched (R does not fill them): large
  // pages make their first touch, by the blocks' writes, cheap. The columns
  // of a matrix follow one another, and are readied as one buffer, so that
  // the large pages that straddle two columns are not left out.
  const size_t columnBytes = static_cast<size_t>( nRows ) * sizeof( double );
  if ( out[0] && out[1] == out[0] + nRows && out[2] == out[1] + nRows )
    vexa::Memory::AdviseLargePages( out[0], 3 * columnBytes );
  else
    for ( double* column : out )
      vexa::Memory::AdviseLargePages( column, columnBytes );

  const Clock::time_point start = Clock::now();
  const std::vector<uint32_t> order = this->OrderRows( in, out, nRows, nThreads );
  // Ordered rows are mapped in place in the result columns, which the sort
  // filled with the input: a row's gather and its write then touch the same
  // cache lines.
  const InColumns from = ( order.empty() || !out[0] ) ? in : InColumns{ out[0], out[1], out[2] };
  size_t fallbacks = 0;
  // The first batch is one block on R's thread: it tells what a block costs,
  // and so whether the rest is worth waking the pool for (small calls are
  // done before the workers would be up). Later batches are sized from the
  // time the previous one took, growing at most fourfold per step, except
  // that a rest that fits in one batch's time is taken at once.
  R_xlen_t batch = 1;
  for ( R_xlen_t block = 0; block < nBlocks; )
  {
    const R_xlen_t count = std::min( batch, nBlocks - block );
    const Clock::time_point batchStart = Clock::now();
    fallbacks += this->MapBlocks( from, out, order.empty() ? nullptr : order.data(), nRows, blockRows, block, count,
                                  onPool ? parallel : serial );
    block += count;

    const double seconds = SecondsSince( batchStart );
    if ( !onPool && nThreads > 1 )
      onPool = ( seconds / count ) * ( nBlocks - block ) > PoolWorthSeconds;
    const double scale = ( seconds > 0 ) ? std::min( 4.0, BatchSeconds / seconds ) : 4.0;
    batch = std::max<R_xlen_t>( onPool ? nThreads : 1, static_cast<R_xlen_t>( count * scale ) );
    // What is left and fits in one batch's time goes in one batch: a small
    // call then wakes the pool once, not once per step of the ramp.
    if ( ( seconds / count ) * static_cast<double>( nBlocks - block ) <= BatchSeconds )
      batch = nBlocks - block;

    Rcpp::checkUserInterrupt();
    bar.Update( static_cast<double>( std::min( nRows, block * blockRows ) ), SecondsSince( start ) );
  }
  bar.Done();
  return fallbacks;
}

} // namespace vexar
