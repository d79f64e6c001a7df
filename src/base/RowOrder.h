// vexa::RowOrder: the order in which a point loop maps its rows, so that
// points given in any order read a deformation's parameters in passes: the
// rows sorted by their locality keys (PointMapper::Key, the cell of the
// chain's first deformation, x fastest), rows of one key in their given
// order.
//
// The sort is a least-significant-digit radix sort of two digits of up to
// 16 bits each: a pass that computes every row's key and counts its low
// digit (and copies the row where the caller asks for it), a scatter of (high digit, row) pairs by the low digit, a count of
// the high digits and a scatter of the rows by them. Each pass is shared
// among tasks that take fixed, consecutive parts of the rows (of the pairs in
// the last two), each with a count of its own; the places of a task's rows
// follow from the counts of all tasks. So the order is the same for every
// number of tasks, and the tasks write disjoint elements. With more than one
// task the passes run on the global thread pool (ThreadPoolThreads), in
// rounds of at most RoundRows rows per task, after each of which the calling
// thread calls the checkpoint (which may throw to end the sort: an
// interrupt).
//
// Memory: the order (4 bytes per row), which holds the keys until the pairs
// are made, and the pairs (8 bytes per row); the counts are two per digit
// value and task (at most 2^16 * 4 bytes per task). A Workspace keeps them
// from sort to sort; new memory of the order and the pairs gets large pages
// before its first touch (Memory::AdviseLargePages). Nothing is allocated
// per row.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vexa
{

class PointMapper;

class RowOrder
{
public:
  // Rows of points: point i is ( m_Columns[0][i * m_Stride], m_Columns[1][...], m_Columns[2][...] ).
  // When m_CopyTo is given, the pass that reads the rows also copies point i to ( m_CopyTo[0][i],
  // m_CopyTo[1][i], m_CopyTo[2][i] ) (a caller that maps the rows in place in other columns gets
  // them there without a pass of its own).
  struct Rows
  {
    std::array<const double*, 3> m_Columns;
    size_t m_Stride;
    size_t m_Count;
    std::array<double*, 3> m_CopyTo{};
  };

  // The memory of a sort, kept for the next; after Sort, m_Order holds the order.
  struct Workspace
  {
    std::vector<uint32_t> m_Order;
    std::vector<uint64_t> m_Pairs;
    std::vector<uint32_t> m_Counts;
  };

  // Called on the calling thread between rounds.
  using Checkpoint = std::function<void()>;

  // Most rows a task takes in one round of a pass: a round lasts a few
  // milliseconds.
  static constexpr size_t RoundRows = size_t( 1 ) << 18;

  // Sorts rows by the keys of mapper (which must have them:
  // PointMapper::HasLocalityKeys) into workspace.m_Order, sharing each pass
  // among nTasks tasks (1: all on the calling thread). rows.m_Count must be
  // below 2^32.
  static void Sort( const PointMapper& mapper, const Rows& rows, size_t nTasks, Workspace& workspace,
                    const Checkpoint& checkpoint = Checkpoint() );
};

} // namespace vexa
