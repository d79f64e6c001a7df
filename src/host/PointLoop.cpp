#include "host/PointLoop.h"

#include "host/ProgressBar.h"

#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cmath>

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

} // namespace

PointLoop::PointLoop( const vexa::XformList& chain, const vexa::XformList* fallback )
  : m_Chain( chain ),
    m_Fallback( fallback )
{
}

int
PointLoop::ResolveThreads( const int threads )
{
  // Serial until the point loop runs on the thread pool.
  (void)threads;
  return 1;
}

size_t
PointLoop::MapBlock( const double* in, double* out, const R_xlen_t nRows, const R_xlen_t first, const int count ) const
{
  vexa::FixedVector<3, double> points[BlockRows];
  for ( int col = 0; col < 3; ++col )
  {
    const double* column = in + first + col * nRows;
    for ( int i = 0; i < count; ++i )
      points[i][col] = column[i];
  }

  size_t fallbacks = 0;
  for ( int i = 0; i < count; ++i )
  {
    vexa::FixedVector<3, double> v = points[i];
    if ( this->m_Chain.ApplyInPlace( v ) )
    {
      points[i] = v;
      continue;
    }

    const bool finite = std::isfinite( points[i][0] ) && std::isfinite( points[i][1] ) && std::isfinite( points[i][2] );
    if ( this->m_Fallback && finite && this->m_Fallback->ApplyInPlace( points[i] ) )
    {
      ++fallbacks;
      continue;
    }
    for ( int col = 0; col < 3; ++col )
      points[i][col] = R_NaReal;
  }

  for ( int col = 0; col < 3; ++col )
  {
    double* column = out + first + col * nRows;
    for ( int i = 0; i < count; ++i )
      column[i] = points[i][col];
  }
  return fallbacks;
}

size_t
PointLoop::MapBlocks( const double* in, double* out, const R_xlen_t nRows, const R_xlen_t firstBlock, const R_xlen_t nBlocks,
                      const int threads ) const
{
  (void)threads;
  size_t fallbacks = 0;
  for ( R_xlen_t block = firstBlock; block < firstBlock + nBlocks; ++block )
  {
    const R_xlen_t first = block * BlockRows;
    fallbacks += this->MapBlock( in, out, nRows, first, static_cast<int>( std::min<R_xlen_t>( BlockRows, nRows - first ) ) );
  }
  return fallbacks;
}

size_t
PointLoop::Run( const double* in, double* out, const R_xlen_t nRows, const int threads, const bool progress ) const
{
  const int nThreads = ResolveThreads( threads );
  const R_xlen_t nBlocks = ( nRows + BlockRows - 1 ) / BlockRows;
  ProgressBar bar( static_cast<double>( nRows ), progress && nRows > 0 );

  const Clock::time_point start = Clock::now();
  size_t fallbacks = 0;
  // The first batch gives each thread one block; later ones are sized from
  // the time the previous one took, growing at most fourfold per step.
  R_xlen_t batch = nThreads;
  for ( R_xlen_t block = 0; block < nBlocks; )
  {
    const R_xlen_t count = std::min( batch, nBlocks - block );
    const Clock::time_point batchStart = Clock::now();
    fallbacks += this->MapBlocks( in, out, nRows, block, count, nThreads );
    block += count;

    const double seconds = SecondsSince( batchStart );
    const double scale = ( seconds > 0 ) ? std::min( 4.0, BatchSeconds / seconds ) : 4.0;
    batch = std::max<R_xlen_t>( nThreads, static_cast<R_xlen_t>( count * scale ) );

    Rcpp::checkUserInterrupt();
    bar.Update( static_cast<double>( std::min( nRows, block * BlockRows ) ), SecondsSince( start ) );
  }
  bar.Done();
  return fallbacks;
}

} // namespace vexar
