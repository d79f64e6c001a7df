// vexar::PointLoop: maps n points, given as three columns of n doubles (x, y,
// z: the columns of a matrix, or three separate vectors such as the columns
// of a data frame), through a transformation chain, for the routines of the
// R module. The results go to three other columns of n doubles.
//
// Rows are independent. They are taken in blocks of at most BlockRows (small
// calls in smaller blocks, so that their rows too can be shared among
// threads): a block is copied into the task's buffer of points, mapped, and
// written back, and nothing is allocated per point (each task's buffer is
// made once per call). When the chain has locality keys (a large
// deformation first; vexa::PointMapper::HasLocalityKeys) and the call is not
// small, the rows are first ordered by their keys (a radix sort over the
// whole call, shared among the threads) and the blocks are taken in that order:
// a block gathers its rows from the columns and scatters the results back to
// the same rows, and the deformation's parameters are read in one pass
// rather than at random, whatever the order of the rows. Rows in that order
// lie far apart in the columns, and their cache lines are then the cost: the
// sort's first pass copies the input into the result columns (when the loop
// writes them) and the rows are mapped in place there, so that a row's read
// and its write touch the same lines; a block takes its rows a few at a time
// and meanwhile asks for the lines of the rows a little further on in the
// order (vexa::Memory::PrefetchForWrite, PrefetchForRead). Otherwise a block
// is a run of consecutive rows. The points are mapped by a vexa::PointMapper
// (made with R's NA as its NA value): a row that the chain cannot map becomes
// NA in every column, unless the mapper has a fallback through the chain's
// affine parts.
//
// Run works in batches of blocks. Between batches, on R's thread, it checks
// for a user interrupt (Rcpp::checkUserInterrupt, which uses R_ToplevelExec,
// so no long jump crosses C++ frames; it throws instead) and advances the
// progress bar. Batches are sized from the time the previous one took, so
// that both happen a few tens of times per second whatever a point costs.
// With more than one thread, the blocks of a batch are shared among the
// workers of the global thread pool; workers never call into R. Each row's
// result depends only on that row, so results are the same bit for bit for
// every thread count and every order of the rows.
//
// A numeric failure that the chain throws (a singular matrix met while
// inverting) ends the whole call: it leaves Run on R's thread after the
// batch has finished, whichever thread met it.

#pragma once

#include "base/PointMapper.h"

#include <Rcpp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexar
{

class PointLoop
{
public:
  // Most rows per block: a block's buffer (96 kB) stays in the processor's
  // nearest caches.
  static constexpr int BlockRows = 1 << 12;

  // The first element of the x, y and z columns.
  using InColumns = std::array<const double*, 3>;
  using OutColumns = std::array<double*, 3>;

  // The mapper must outlive the loop.
  explicit PointLoop( const vexa::PointMapper& mapper );

  // Maps nRows rows of the columns in into the columns out and returns the
  // number of rows mapped through the fallback chain; null out columns (a
  // loop whose MapPoints writes its own results) are not written. threads: 0 means the
  // default count; progress: show a progress bar if the call turns out to
  // take more than a couple of seconds. Null out columns: the mapped points
  // are not written (a loop that writes what it computes of each row itself,
  // in MapPoints).
  size_t Run( const InColumns& in, const OutColumns& out, R_xlen_t nRows, int threads, bool progress ) const;

  virtual ~PointLoop() = default;

protected:
  // Maps the count points of a block in place, the rows of the columns they
  // came from being rows[0, count) (or first, first + 1, ... when rows is
  // null); returns the number of fallback rows. A loop that computes
  // something else of each row (its Jacobian matrix) overrides this and keeps
  // the order, batches, threads, interrupts and progress of Run.
  virtual size_t MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, R_xlen_t first, int count ) const;

  const vexa::PointMapper& m_Mapper;

private:
  struct BatchState;
  struct TaskState;

  // The rows in the order of their locality keys (vexa::RowOrder, its passes
  // shared among up to nThreads threads, each taking at least 2^15 rows), or
  // none (map the rows one after the other) when the chain has no keys or the
  // call is small. When it orders them and out columns are given, the input
  // is copied into them on the way. Checks for interrupts on the way.
  std::vector<uint32_t> OrderRows( const InColumns& in, const OutColumns& out, R_xlen_t nRows, int nThreads ) const;

  // Maps the batch's rows at places [first, first + count) of its order with
  // count <= BlockRows; returns the number of fallback rows.
  size_t MapBlock( const BatchState& batch, R_xlen_t first, int count, TaskState& task ) const;

  // Maps the count rows rows[0, count) (first, first + 1, ... when rows is
  // null): gathers them into points, maps them and writes them back.
  size_t MapRows( const BatchState& batch, vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, R_xlen_t first,
                  int count ) const;

  // Asks for the cache lines of the rows rows[begin, end) in the batch's
  // columns.
  static void PrefetchRows( const BatchState& batch, const uint32_t* rows, int begin, int end );

  // Maps the blocks [firstBlock, firstBlock + nBlocks) of blockRows rows,
  // shared among as many threads as there are tasks; returns the number of
  // fallback rows.
  size_t MapBlocks( const InColumns& in, const OutColumns& out, const uint32_t* order, R_xlen_t nRows, int blockRows,
                    R_xlen_t firstBlock, R_xlen_t nBlocks, std::vector<TaskState>& tasks ) const;

  // A task of the thread pool: maps blocks of a batch until none is left.
  static void MapBlocksTask( void* const parameter, const size_t, const size_t, const size_t, const size_t );
};

} // namespace vexar
