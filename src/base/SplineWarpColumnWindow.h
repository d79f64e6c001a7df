// vexa::SplineWarpColumnWindow: grid-row evaluation of the B-spline
// deformation on a registered image grid.
//
// The y/z-collapsed sums of four consecutive control point columns along x,
// for S sets of 16 combined y/z weights, as a window that slides along a
// grid row. Column q at parameter offset o holds, per weight set s and
// coordinate c, the sum over e = 0 ... 15 of P[o + gridPointOffset[16c + e]]
// times weights[s][e]; a point of the row then needs only 4 products per
// coordinate and weight set.
//
// Contract and conventions:
// - The window holds four columns and moves along the row only forward, by
//   whole columns; a move of more than four columns (or backwards) refills it.
// - Parameters and offsets are read through the pointers given at
//   construction, which must outlive the window; the window allocates nothing.

#pragma once

#include <cstddef>
#include <cstring>

namespace vexa
{

template<int S>
class SplineWarpColumnWindow
{
public:
  SplineWarpColumnWindow( const double* parameters, const int* gridPointOffset, const double ( &weights )[S][16] )
    : m_Parameters( parameters ),
      m_GridPointOffset( gridPointOffset ),
      m_Weights( weights ),
      m_Offset( 0 ),
      m_Valid( false )
  {
  }

  // Make the window start at the column at parameter offset `offset`,
  // reusing the columns it already holds.
  void MoveTo( const ptrdiff_t offset )
  {
    ptrdiff_t shift = 4;
    if ( this->m_Valid )
    {
      shift = ( offset - this->m_Offset ) / 3;
      if ( ( shift < 0 ) || ( shift > 4 ) )
        shift = 4;
    }
    if ( shift == 0 )
      return;

    if ( shift < 4 )
      std::memmove( this->m_Sums[0], this->m_Sums[shift], ( 4 - shift ) * sizeof( this->m_Sums[0] ) );
    for ( ptrdiff_t q = 4 - shift; q < 4; ++q )
      this->ComputeColumn( q, offset + 3 * q );

    this->m_Offset = offset;
    this->m_Valid = true;
  }

  // Sum over the window's columns i of w[i] times the column sums of weight set s.
  void Blend( const int s, const double* w, double* out ) const
  {
    for ( int c = 0; c < 3; ++c )
    {
      double sum = 0;
      for ( int i = 0; i < 4; ++i )
        sum += w[i] * this->m_Sums[i][s][c];
      out[c] = sum;
    }
  }

private:
  void ComputeColumn( const ptrdiff_t q, const ptrdiff_t offset )
  {
    const double* column = this->m_Parameters + offset;
    for ( int s = 0; s < S; ++s )
      for ( int c = 0; c < 3; ++c )
      {
        const int* gpo = this->m_GridPointOffset + 16 * c;
        double sum = 0;
        for ( int e = 0; e < 16; ++e )
          sum += column[gpo[e]] * this->m_Weights[s][e];
        this->m_Sums[q][s][c] = sum;
      }
  }

  const double* m_Parameters;
  const int* m_GridPointOffset;
  const double ( &m_Weights )[S][16];
  ptrdiff_t m_Offset;
  bool m_Valid;
  double m_Sums[4][S][3];
};

} // namespace vexa
