#include "host/JacobianLoop.h"

#include "host/ChainHandle.h"

#include "system/Memory.h"

#include <cstdint>
#include <vector>

// The determinant's products and sums stay apart, as R computes them, whatever
// the target (GCC fuses them under -std=gnu++17 on processors with fused
// multiply-add, Clang within an expression).
#if defined( __clang__ )
#pragma STDC FP_CONTRACT OFF
#elif defined( __GNUC__ )
#pragma GCC optimize( "fp-contract=off" )
#endif

namespace vexar
{

namespace
{

// The determinant of the array's matrix whose element [r, c] is the core's
// m[c][r]: the rule of Sarrus along the array's first row, in R's order of
// operations (the header's formula).
double
ArrayDeterminant( const vexa::Matrix3x3<double>& m )
{
  const double minor1 = m[1][1] * m[2][2] - m[2][1] * m[1][2];
  const double minor2 = m[0][1] * m[2][2] - m[2][1] * m[0][2];
  const double minor3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  const double term1 = m[0][0] * minor1;
  const double term2 = m[1][0] * minor2;
  const double term3 = m[2][0] * minor3;
  return ( term1 - term2 ) + term3;
}

} // namespace

JacobianLoop::JacobianLoop( const vexa::PointMapper& mapper, double* const result, const R_xlen_t nRows, const bool determinants )
  : PointLoop( mapper ),
    m_Result( result ),
    m_Determinants( determinants ),
    m_NRows( nRows )
{
}

size_t
JacobianLoop::MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, const R_xlen_t first,
                         const int count ) const
{
  // Each pool thread keeps its block of matrices from block to block.
  thread_local std::vector<vexa::Matrix3x3<double>> jacobians;
  if ( jacobians.size() < static_cast<size_t>( count ) )
    jacobians.resize( static_cast<size_t>( count ) );
  const vexa::PointMapper::Counts counts =
    this->m_Mapper.MapWithJacobians( points, jacobians.data(), static_cast<size_t>( count ) );
  this->m_Unmapped += counts.m_Unmapped;

  if ( this->m_Determinants )
  {
    if ( rows )
      for ( int i = 0; i < count; ++i )
        this->m_Result[rows[i]] = ArrayDeterminant( jacobians[i] );
    else
      for ( int i = 0; i < count; ++i )
        this->m_Result[first + i] = ArrayDeterminant( jacobians[i] );
    return counts.m_Fallbacks;
  }

  // Element [i, r, c] of the array is d output_r / d input_c, which the core
  // keeps at [c][r]: column r + 3c of the array holds element r + 3c of the
  // core's row-major matrix. The block goes out one column at a time, so
  // that each pass writes one run of memory (consecutive rows) or one
  // column's scattered rows, rather than nine places far apart per point.
  const R_xlen_t n = this->m_NRows;
  for ( int element = 0; element < 9; ++element )
  {
    const int c = element / 3, r = element % 3;
    double* const column = this->m_Result + element * n;
    if ( rows )
      for ( int i = 0; i < count; ++i )
        column[rows[i]] = jacobians[i][c][r];
    else
      for ( int i = 0; i < count; ++i )
        column[first + i] = jacobians[i][c][r];
  }
  return counts.m_Fallbacks;
}

SEXP
JacobianLoop::Compute( const vexa::XformList& chain, SEXP points, const double accuracy, const bool affineOnly,
                       const bool fallbackAffine, const int threads, const bool progress, const bool determinants )
{
  ChainHandle::CheckPoints( points );
  if ( TYPEOF( points ) != REALSXP )
    Rcpp::stop( "points must be a double matrix with 3 columns (x, y, z)" );

  const vexa::PointMapper mapper( chain, accuracy, affineOnly, fallbackAffine, R_NaReal );

  const R_xlen_t nRows = Rf_nrows( points );
  // Every element is written by the loop, so it is not zero-filled.
  const R_xlen_t perRow = determinants ? 1 : 9;
  Rcpp::Shield<SEXP> result( Rf_allocVector( REALSXP, perRow * nRows ) );
  if ( !determinants )
  {
    Rcpp::Shield<SEXP> dim( Rf_allocVector( INTSXP, 3 ) );
    INTEGER( dim )[0] = static_cast<int>( nRows );
    INTEGER( dim )[1] = 3;
    INTEGER( dim )[2] = 3;
    Rf_setAttrib( result, R_DimSymbol, dim );
  }
  // Written once, in full, by the loop: large pages spare most of that first touch's page faults.
  vexa::Memory::AdviseLargePages( REAL( result ), static_cast<size_t>( perRow * nRows ) * sizeof( double ) );

  PointLoop::InColumns in;
  for ( int col = 0; col < 3; ++col )
    in[col] = REAL( points ) + col * nRows;
  // The loop writes the nine columns itself; its point output is not used.
  const PointLoop::OutColumns unused{ nullptr, nullptr, nullptr };

  const JacobianLoop loop( mapper, REAL( result ), nRows, determinants );
  const size_t fallbacks = loop.Run( in, unused, nRows, threads, progress );

  if ( fallbackAffine )
    Rf_setAttrib( result, Rf_install( "fallback" ), Rf_ScalarInteger( static_cast<int>( fallbacks ) ) );
  Rf_setAttrib( result, Rf_install( "unmapped" ), Rf_ScalarReal( static_cast<double>( loop.m_Unmapped ) ) );
  return result;
}

} // namespace vexar
