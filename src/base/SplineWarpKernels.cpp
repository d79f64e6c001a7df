#include "base/SplineWarpKernels.h"

#include "base/CubicBSpline.h"

#include <algorithm>

#if defined( __x86_64__ ) && ( defined( __GNUC__ ) || defined( __clang__ ) )
#include <immintrin.h>
#endif

// Products and sums written apart stay apart whatever the language dialect or
// target (GCC fuses them under -std=gnu++17 on processors with fused
// multiply-add, Clang within an expression): the fused ones below are explicit.
#if defined( __clang__ )
#pragma STDC FP_CONTRACT OFF
#elif defined( __GNUC__ )
#pragma GCC optimize( "fp-contract=off" )
#endif

namespace vexa
{

namespace
{

// The 12 coordinates of a row of 4 control points (x0 y0 z0 x1 y1 z1 ...) in
// six packed pairs, for processors without wider arithmetic. Named members
// rather than an array, so that they live in registers at any optimisation
// level that keeps anything in registers.
class PairLanes
{
public:
  typedef double Pair __attribute__( ( vector_size( 2 * sizeof( double ) ) ) );

  PairLanes()
    : m_0(),
      m_1(),
      m_2(),
      m_3(),
      m_4(),
      m_5()
  {
  }

  static PairLanes Scaled( const double w, const double* row )
  {
    PairLanes lanes;
    lanes.AddScaled( w, row );
    return lanes;
  }

  void AddScaled( const double w, const double* row )
  {
    const Pair weight = { w, w };
    this->m_0 += weight * Load( row );
    this->m_1 += weight * Load( row + 2 );
    this->m_2 += weight * Load( row + 4 );
    this->m_3 += weight * Load( row + 6 );
    this->m_4 += weight * Load( row + 8 );
    this->m_5 += weight * Load( row + 10 );
  }

  void AddScaled( const double w, const PairLanes& other )
  {
    const Pair weight = { w, w };
    this->m_0 += weight * other.m_0;
    this->m_1 += weight * other.m_1;
    this->m_2 += weight * other.m_2;
    this->m_3 += weight * other.m_3;
    this->m_4 += weight * other.m_4;
    this->m_5 += weight * other.m_5;
  }

  // Sum over the 4 control points i of wx[i] times their coordinates.
  FixedVector<3, double> BlendX( const double* wx ) const
  {
    FixedVector<3, double> u;
    u[0] = wx[0] * this->m_0[0] + wx[1] * this->m_1[1] + wx[2] * this->m_3[0] + wx[3] * this->m_4[1];
    u[1] = wx[0] * this->m_0[1] + wx[1] * this->m_2[0] + wx[2] * this->m_3[1] + wx[3] * this->m_5[0];
    u[2] = wx[0] * this->m_1[0] + wx[1] * this->m_2[1] + wx[2] * this->m_4[0] + wx[3] * this->m_5[1];
    return u;
  }

  // BlendX times scale, into out[0, 3).
  void BlendXScaled( const double* wx, const double scale, double* out ) const
  {
    const FixedVector<3, double> u = this->BlendX( wx );
    for ( int c = 0; c < 3; ++c )
      out[c] = u[c] * scale;
  }

private:
  static Pair Load( const double* p )
  {
    const Pair pair = { p[0], p[1] };
    return pair;
  }

  Pair m_0, m_1, m_2, m_3, m_4, m_5;
};

// The blend of a cell's control points: per z layer the rows are summed with
// the y weights, the layers with the z weights, and the columns with the x
// weights last.
template<class Lanes>
inline FixedVector<3, double>
BlendCellWith( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx, const double* wy,
               const double* wz )
{
  Lanes sum;
  for ( int k = 0; k < 4; ++k, cp += nextK )
  {
    Lanes layer = Lanes::Scaled( wy[0], cp );
    layer.AddScaled( wy[1], cp + nextJ );
    layer.AddScaled( wy[2], cp + 2 * nextJ );
    layer.AddScaled( wy[3], cp + 3 * nextJ );
    sum.AddScaled( wz[k], layer );
  }
  return sum.BlendX( wx );
}

// The derivatives as three blends that share their rows: by x (x derivative
// weights last), by y (y derivative weights within the layers) and by z (z
// derivative weights across the layers). Here the rows are summed along y and
// z into `values` (with the weights themselves), `byY` and `byZ`; the sums
// along x follow in the callers.
template<class Lanes>
inline void
SumCellLayers( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wy, const double* dwy,
               const double* wz, const double* dwz, Lanes& values, Lanes& byY, Lanes& byZ )
{
  for ( int k = 0; k < 4; ++k, cp += nextK )
  {
    Lanes layer = Lanes::Scaled( wy[0], cp );
    Lanes layerByY = Lanes::Scaled( dwy[0], cp );
    for ( int j = 1; j < 4; ++j )
    {
      layer.AddScaled( wy[j], cp + j * nextJ );
      layerByY.AddScaled( dwy[j], cp + j * nextJ );
    }
    values.AddScaled( wz[k], layer );
    byY.AddScaled( wz[k], layerByY );
    byZ.AddScaled( dwz[k], layer );
  }
}

// D[c][a] of a cell; the layers summed with the weights themselves are the
// cell's blend, the same sums as BlendCellWith's.
template<class Lanes>
inline Matrix3x3<double>
DifferentiateCellWith( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx, const double* dwx,
                       const double* wy, const double* dwy, const double* wz, const double* dwz, FixedVector<3, double>* blend )
{
  Lanes values, byY, byZ;
  SumCellLayers( cp, nextJ, nextK, wy, dwy, wz, dwz, values, byY, byZ );
  if ( blend )
    *blend = values.BlendX( wx );
  const FixedVector<3, double> columns[3] = { values.BlendX( dwx ), byY.BlendX( wx ), byZ.BlendX( wx ) };
  Matrix3x3<double> d;
  for ( int c = 0; c < 3; ++c )
    for ( int a = 0; a < 3; ++a )
      d[c][a] = columns[a][c];
  return d;
}

// J[a][c] = D[c][a] * scale[a] of a cell: each row of J is one blend along x,
// scaled, so no D is formed. The same products as scaling D afterwards.
template<class Lanes>
inline void
JacobianCellWith( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx, const double* dwx,
                  const double* wy, const double* dwy, const double* wz, const double* dwz, const double* scale,
                  Matrix3x3<double>& j, FixedVector<3, double>* blend )
{
  Lanes values, byY, byZ;
  SumCellLayers( cp, nextJ, nextK, wy, dwy, wz, dwz, values, byY, byZ );
  if ( blend )
    *blend = values.BlendX( wx );
  values.BlendXScaled( dwx, scale[0], j[0] );
  byY.BlendXScaled( wx, scale[1], j[1] );
  byZ.BlendXScaled( wx, scale[2], j[2] );
}

// The weights (w[axis]) and derivative weights (dw[axis]) of the cell
// fractions t clamped to [0, 1]; true when a fraction was clamped or is NaN.
inline bool
ClampedCellWeights( const double* t, double ( &w )[3][4], double ( &dw )[3][4] )
{
  bool clamped = false;
  for ( int axis = 0; axis < 3; ++axis )
  {
    const double fraction = std::min( std::max( t[axis], 0.0 ), 1.0 );
    clamped = clamped || !( fraction == t[axis] );
    CubicBSpline::Weights( fraction, w[axis] );
    CubicBSpline::DerivWeights( fraction, dw[axis] );
  }
  return clamped;
}

#if defined( __x86_64__ ) && ( defined( __GNUC__ ) || defined( __clang__ ) )
// Most x86-64 processors have 4-wide double arithmetic with fused
// multiply-add (AVX2, FMA), which the baseline instruction set the library is
// compiled for lacks; the cell kernels take it when the processor has it.
#define VEXA_SPLINE_KERNELS_AVX
#define VEXA_AVX_TARGET __attribute__( ( target( "avx2,fma" ) ) )

// Lane a of weights[i] is weight i of axis a: into w[a][i] for the axes 0 to 2.
VEXA_AVX_TARGET inline void
TransposeAxes( const __m256d ( &weights )[4], double ( &w )[3][4] )
{
  const __m256d low01 = _mm256_unpacklo_pd( weights[0], weights[1] );
  const __m256d high01 = _mm256_unpackhi_pd( weights[0], weights[1] );
  const __m256d low23 = _mm256_unpacklo_pd( weights[2], weights[3] );
  const __m256d high23 = _mm256_unpackhi_pd( weights[2], weights[3] );
  _mm256_storeu_pd( w[0], _mm256_permute2f128_pd( low01, low23, 0x20 ) );
  _mm256_storeu_pd( w[1], _mm256_permute2f128_pd( high01, high23, 0x20 ) );
  _mm256_storeu_pd( w[2], _mm256_permute2f128_pd( low01, low23, 0x31 ) );
}

// A row of 12 coordinates in three 4-wide registers, every product-sum fused.
class QuadLanes
{
public:
  VEXA_AVX_TARGET QuadLanes()
    : m_0( _mm256_setzero_pd() ),
      m_1( _mm256_setzero_pd() ),
      m_2( _mm256_setzero_pd() )
  {
  }

  VEXA_AVX_TARGET static QuadLanes Scaled( const double w, const double* row )
  {
    QuadLanes lanes;
    lanes.AddScaled( w, row );
    return lanes;
  }

  VEXA_AVX_TARGET void AddScaled( const double w, const double* row )
  {
    const __m256d weight = _mm256_set1_pd( w );
    this->m_0 = _mm256_fmadd_pd( weight, _mm256_loadu_pd( row ), this->m_0 );
    this->m_1 = _mm256_fmadd_pd( weight, _mm256_loadu_pd( row + 4 ), this->m_1 );
    this->m_2 = _mm256_fmadd_pd( weight, _mm256_loadu_pd( row + 8 ), this->m_2 );
  }

  VEXA_AVX_TARGET void AddScaled( const double w, const QuadLanes& other )
  {
    const __m256d weight = _mm256_set1_pd( w );
    this->m_0 = _mm256_fmadd_pd( weight, other.m_0, this->m_0 );
    this->m_1 = _mm256_fmadd_pd( weight, other.m_1, this->m_1 );
    this->m_2 = _mm256_fmadd_pd( weight, other.m_2, this->m_2 );
  }

  // The registers hold (x0 y0 z0 x1) (y1 z1 x2 y2) (z2 x3 y3 z3); each
  // control point's (x y z) is gathered into the low three lanes and weighted.
  VEXA_AVX_TARGET FixedVector<3, double> BlendX( const double* wx ) const
  {
    double lanes[4];
    _mm256_storeu_pd( lanes, this->BlendXLanes( wx ) );
    return FixedVector<3, double>( lanes );
  }

  // BlendX times scale (not fused: the product of each sum is rounded), into out[0, 3).
  VEXA_AVX_TARGET void BlendXScaled( const double* wx, const double scale, double* out ) const
  {
    const __m256d u = _mm256_mul_pd( this->BlendXLanes( wx ), _mm256_set1_pd( scale ) );
    _mm_storeu_pd( out, _mm256_castpd256_pd128( u ) );
    _mm_store_sd( out + 2, _mm256_extractf128_pd( u, 1 ) );
  }

private:
  // The blend along x in the low three lanes.
  VEXA_AVX_TARGET __m256d BlendXLanes( const double* wx ) const
  {
    const __m256d point1 = _mm256_permute4x64_pd( _mm256_blend_pd( this->m_0, this->m_1, 0x3 ), _MM_SHUFFLE( 2, 1, 0, 3 ) );
    const __m256d point2 = _mm256_permute4x64_pd( _mm256_blend_pd( this->m_1, this->m_2, 0x1 ), _MM_SHUFFLE( 1, 0, 3, 2 ) );
    const __m256d point3 = _mm256_permute4x64_pd( this->m_2, _MM_SHUFFLE( 0, 3, 2, 1 ) );
    __m256d u = _mm256_mul_pd( _mm256_set1_pd( wx[0] ), this->m_0 );
    u = _mm256_fmadd_pd( _mm256_set1_pd( wx[1] ), point1, u );
    u = _mm256_fmadd_pd( _mm256_set1_pd( wx[2] ), point2, u );
    return _mm256_fmadd_pd( _mm256_set1_pd( wx[3] ), point3, u );
  }

  __m256d m_0, m_1, m_2;
};

// Flattened: the generic kernels and the lane operations are compiled into
// these functions with the wider instruction set.
VEXA_AVX_TARGET __attribute__( ( flatten ) ) FixedVector<3, double>
BlendCellAvx( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx, const double* wy,
              const double* wz )
{
  return BlendCellWith<QuadLanes>( cp, nextJ, nextK, wx, wy, wz );
}

VEXA_AVX_TARGET __attribute__( ( flatten ) ) Matrix3x3<double>
DifferentiateCellAvx( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx, const double* dwx,
                      const double* wy, const double* dwy, const double* wz, const double* dwz, FixedVector<3, double>* blend )
{
  return DifferentiateCellWith<QuadLanes>( cp, nextJ, nextK, wx, dwx, wy, dwy, wz, dwz, blend );
}

// ClampedCellWeights for the three axes at once, one axis per lane: the
// same operations in the same order as CubicBSpline's, none fused, so the
// same bits; the lanes are then transposed into one array per axis.
VEXA_AVX_TARGET inline bool
ClampedCellWeightsAvx( const __m256d given, double ( &w )[3][4], double ( &dw )[3][4] )
{
  const __m256d one = _mm256_set1_pd( 1.0 );
  // (0 > t ? 0 : t) and (1 < f ? 1 : f): NaN passes through as std::max and std::min pass it.
  const __m256d f = _mm256_min_pd( one, _mm256_max_pd( _mm256_setzero_pd(), given ) );
  const bool clamped = _mm256_movemask_pd( _mm256_cmp_pd( f, given, _CMP_NEQ_UQ ) ) & 0x7;

  const __m256d sixth = _mm256_set1_pd( 1.0 / 6 );
  const __m256d half = _mm256_set1_pd( 0.5 );
  const __m256d three = _mm256_set1_pd( 3.0 );
  const __m256d s = _mm256_sub_pd( one, f );
  const __m256d ff = _mm256_mul_pd( f, f );
  const __m256d threeF = _mm256_mul_pd( three, f );
  const __m256d values[4] = {
    _mm256_mul_pd( _mm256_mul_pd( _mm256_mul_pd( s, s ), s ), sixth ),
    _mm256_mul_pd( _mm256_add_pd( _mm256_mul_pd( _mm256_mul_pd( _mm256_sub_pd( threeF, _mm256_set1_pd( 6.0 ) ), f ), f ),
                                  _mm256_set1_pd( 4.0 ) ),
                   sixth ),
    _mm256_mul_pd(
      _mm256_add_pd( _mm256_mul_pd( _mm256_add_pd( _mm256_mul_pd( _mm256_sub_pd( three, threeF ), f ), three ), f ), one ),
      sixth ),
    _mm256_mul_pd( _mm256_mul_pd( ff, f ), sixth )
  };
  const __m256d derivatives[4] = {
    _mm256_mul_pd( _mm256_mul_pd( _mm256_set1_pd( -0.5 ), s ), s ),
    _mm256_sub_pd( _mm256_mul_pd( _mm256_mul_pd( _mm256_set1_pd( 1.5 ), f ), f ), _mm256_mul_pd( _mm256_set1_pd( 2.0 ), f ) ),
    _mm256_mul_pd( half,
                   _mm256_sub_pd( _mm256_add_pd( _mm256_mul_pd( _mm256_set1_pd( 2.0 ), f ), one ), _mm256_mul_pd( threeF, f ) ) ),
    _mm256_mul_pd( _mm256_mul_pd( half, f ), f )
  };
  TransposeAxes( values, w );
  TransposeAxes( derivatives, dw );
  return clamped;
}

VEXA_AVX_TARGET __attribute__( ( flatten ) ) bool
DifferentiateCellAtAvx( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* t, Matrix3x3<double>& d,
                        FixedVector<3, double>* blend )
{
  double w[3][4], dw[3][4];
  const bool clamped = ClampedCellWeightsAvx( _mm256_set_pd( 0.0, t[2], t[1], t[0] ), w, dw );
  d = DifferentiateCellWith<QuadLanes>( cp, nextJ, nextK, w[0], dw[0], w[1], dw[1], w[2], dw[2], clamped ? nullptr : blend );
  return clamped;
}

// SplineWarpKernels::FindCell for the three axes at once, one axis per lane
// (the fourth lane 0): the same comparisons, truncation and difference, so
// the same cells and fractions; returns the cell's first control point.
VEXA_AVX_TARGET inline const double*
FindCellAvx( const double* parameters, const ptrdiff_t nextJ, const ptrdiff_t nextK, const int* dims,
             const double* inverseSpacing, const double* v, __m256d& fraction )
{
  const __m256d r = _mm256_mul_pd( _mm256_set_pd( 0.0, v[2], v[1], v[0] ),
                                   _mm256_set_pd( 0.0, inverseSpacing[2], inverseSpacing[1], inverseSpacing[0] ) );
  const __m256d last = _mm256_cvtepi32_pd( _mm_set_epi32( 0, dims[2] - 4, dims[1] - 4, dims[0] - 4 ) );
  // !( r < last ): the last cell (also for NaN); else !( r > 0 ): cell 0; else r, truncated below.
  const __m256d positive = _mm256_and_pd( r, _mm256_cmp_pd( r, _mm256_setzero_pd(), _CMP_GT_OQ ) );
  const __m256d held = _mm256_blendv_pd( last, positive, _mm256_cmp_pd( r, last, _CMP_LT_OQ ) );
  const __m128i cell = _mm256_cvttpd_epi32( held );
  fraction = _mm256_sub_pd( r, _mm256_cvtepi32_pd( cell ) );
  return parameters + 3 * _mm_cvtsi128_si32( cell ) + static_cast<ptrdiff_t>( _mm_extract_epi32( cell, 1 ) ) * nextJ +
         static_cast<ptrdiff_t>( _mm_extract_epi32( cell, 2 ) ) * nextK;
}

VEXA_AVX_TARGET __attribute__( ( flatten ) ) bool
JacobianAtAvx( const double* parameters, const ptrdiff_t nextJ, const ptrdiff_t nextK, const int* dims,
               const double* inverseSpacing, const double* v, Matrix3x3<double>& j, FixedVector<3, double>* blend )
{
  __m256d fraction;
  const double* cp = FindCellAvx( parameters, nextJ, nextK, dims, inverseSpacing, v, fraction );
  double w[3][4], dw[3][4];
  const bool clamped = ClampedCellWeightsAvx( fraction, w, dw );
  JacobianCellWith<QuadLanes>( cp, nextJ, nextK, w[0], dw[0], w[1], dw[1], w[2], dw[2], inverseSpacing, j,
                               clamped ? nullptr : blend );
  return clamped;
}

const bool ProcessorHasAvx = ( __builtin_cpu_init(), __builtin_cpu_supports( "avx2" ) && __builtin_cpu_supports( "fma" ) );
#endif

} // namespace

FixedVector<3, double>
SplineWarpKernels::BlendCell( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx, const double* wy,
                              const double* wz )
{
#ifdef VEXA_SPLINE_KERNELS_AVX
  if ( ProcessorHasAvx )
    return BlendCellAvx( cp, nextJ, nextK, wx, wy, wz );
#endif
  return BlendCellWith<PairLanes>( cp, nextJ, nextK, wx, wy, wz );
}

Matrix3x3<double>
SplineWarpKernels::DifferentiateCell( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx,
                                      const double* dwx, const double* wy, const double* dwy, const double* wz, const double* dwz,
                                      FixedVector<3, double>* blend )
{
#ifdef VEXA_SPLINE_KERNELS_AVX
  if ( ProcessorHasAvx )
    return DifferentiateCellAvx( cp, nextJ, nextK, wx, dwx, wy, dwy, wz, dwz, blend );
#endif
  return DifferentiateCellWith<PairLanes>( cp, nextJ, nextK, wx, dwx, wy, dwy, wz, dwz, blend );
}

bool
SplineWarpKernels::DifferentiateCellAt( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* t,
                                        Matrix3x3<double>& d, FixedVector<3, double>* blend )
{
#ifdef VEXA_SPLINE_KERNELS_AVX
  if ( ProcessorHasAvx )
    return DifferentiateCellAtAvx( cp, nextJ, nextK, t, d, blend );
#endif
  double w[3][4], dw[3][4];
  const bool clamped = ClampedCellWeights( t, w, dw );
  d = DifferentiateCellWith<PairLanes>( cp, nextJ, nextK, w[0], dw[0], w[1], dw[1], w[2], dw[2], clamped ? nullptr : blend );
  return clamped;
}

bool
SplineWarpKernels::JacobianAt( const double* parameters, const ptrdiff_t nextJ, const ptrdiff_t nextK, const int* dims,
                               const double* inverseSpacing, const double* v, Matrix3x3<double>& j,
                               FixedVector<3, double>* blend )
{
#ifdef VEXA_SPLINE_KERNELS_AVX
  if ( ProcessorHasAvx )
    return JacobianAtAvx( parameters, nextJ, nextK, dims, inverseSpacing, v, j, blend );
#endif
  int cell[3];
  double t[3];
  FindCell( v, inverseSpacing, dims, cell, t );
  const double* cp =
    parameters + 3 * cell[0] + static_cast<ptrdiff_t>( cell[1] ) * nextJ + static_cast<ptrdiff_t>( cell[2] ) * nextK;
  double w[3][4], dw[3][4];
  const bool clamped = ClampedCellWeights( t, w, dw );
  JacobianCellWith<PairLanes>( cp, nextJ, nextK, w[0], dw[0], w[1], dw[1], w[2], dw[2], inverseSpacing, j,
                               clamped ? nullptr : blend );
  return clamped;
}

FixedVector<3, double>
SplineWarpKernels::BlendNeighbourhood( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK )
{
  const double* w = CubicBSpline::AtControlPoint;
  FixedVector<3, double> u = FixedVector<3, double>::Filled( 0.0 );
  for ( int k = 0; k < 3; ++k )
    for ( int j = 0; j < 3; ++j )
      for ( int i = 0; i < 3; ++i )
      {
        const double* p = cp + k * nextK + j * nextJ + 3 * i;
        const double weight = w[i] * w[j] * w[k];
        for ( int c = 0; c < 3; ++c )
          u[c] += weight * p[c];
      }
  return u;
}

Matrix3x3<double>
SplineWarpKernels::DifferentiateNeighbourhood( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK )
{
  const double* w = CubicBSpline::AtControlPoint;
  const double* dw = CubicBSpline::DerivAtControlPoint;
  Matrix3x3<double> d;
  for ( int c = 0; c < 3; ++c )
    for ( int a = 0; a < 3; ++a )
      d[c][a] = 0;

  for ( int k = 0; k < 3; ++k )
    for ( int j = 0; j < 3; ++j )
      for ( int i = 0; i < 3; ++i )
      {
        const double* p = cp + k * nextK + j * nextJ + 3 * i;
        const double weights[3] = { dw[i] * w[j] * w[k], w[i] * dw[j] * w[k], w[i] * w[j] * dw[k] };
        for ( int c = 0; c < 3; ++c )
          for ( int a = 0; a < 3; ++a )
            d[c][a] += weights[a] * p[c];
      }
  return d;
}

} // namespace vexa
