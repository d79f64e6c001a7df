#include "base/DisplacementFieldXform.h"

#include "base/GridGeometry.h"
#include "numerics/EigenSystemSymmetricMatrix3x3.h"
#include "system/Exception.h"
#include "system/Memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vexa
{

namespace
{

// Iterations of the search from the prepared start: on a field that cannot
// fold, a converging search needs only a few.
constexpr unsigned int FastStartIterations = 12;

std::string
DimsText( const DisplacementFieldXform::IndexType& dims )
{
  return std::to_string( dims[0] ) + " x " + std::to_string( dims[1] ) + " x " + std::to_string( dims[2] );
}

Matrix3x3<double>
IndexFromPhysical( const Xform::SpaceVectorType& spacing, const Matrix3x3<double>& direction )
{
  Matrix3x3<double> indexToPhysical;
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      indexToPhysical[r][c] = direction[r][c] * spacing[c];
  try
  {
    return indexToPhysical.GetInverse();
  }
  catch ( const FixedSquareMatrix<3, double>::SingularMatrixException& )
  {
    throw Exception( "the grid direction matrix is singular" );
  }
}

} // namespace

size_t
DisplacementFieldXform::CheckGrid( const IndexType& dims, const SpaceVectorType& origin, const SpaceVectorType& spacing,
                                   const Matrix3x3<double>& direction, const size_t bytesPerValue )
{
  GridGeometry::Check( origin, spacing, direction );
  size_t values = 3;
  for ( int a = 0; a < 3; ++a )
  {
    if ( dims[a] < 1 )
      throw Exception( "the grid of " + DimsText( dims ) + " voxels is empty" );
    if ( values > std::numeric_limits<size_t>::max() / bytesPerValue / static_cast<size_t>( dims[a] ) )
      throw Exception( "the field of " + DimsText( dims ) + " voxels is too large to address" );
    values *= static_cast<size_t>( dims[a] );
  }
  IndexFromPhysical( spacing, direction );

  const unsigned long long installed = Memory::Installed();
  if ( installed && ( static_cast<unsigned long long>( values ) * bytesPerValue > installed ) )
    throw Exception( "the field of " + DimsText( dims ) + " voxels needs " +
                     std::to_string( static_cast<unsigned long long>( values ) * bytesPerValue >> 20 ) +
                     " MiB, more than this machine's memory (" + std::to_string( installed >> 20 ) + " MiB)" );
  return values;
}

template<class T>
std::shared_ptr<const std::vector<T>>
DisplacementFieldXform::Adopt( std::vector<T>&& displacements )
{
  const size_t values = CheckGrid( this->m_Dims, this->m_Origin, this->m_Spacing, this->m_Direction, sizeof( T ) );
  if ( displacements.size() != values )
    throw Exception( "the field of " + DimsText( this->m_Dims ) + " voxels needs " + std::to_string( values ) +
                     " displacement values, but there are " + std::to_string( displacements.size() ) );
  this->m_IndexFromPhysical = IndexFromPhysical( this->m_Spacing, this->m_Direction );
  return std::make_shared<const std::vector<T>>( std::move( displacements ) );
}

DisplacementFieldXform::DisplacementFieldXform( const IndexType& dims, const SpaceVectorType& origin,
                                                const SpaceVectorType& spacing, const Matrix3x3<double>& direction,
                                                std::vector<double>&& displacements )
  : m_Dims( dims ),
    m_Origin( origin ),
    m_Spacing( spacing ),
    m_Direction( direction )
{
  this->m_Double = this->Adopt( std::move( displacements ) );
}

DisplacementFieldXform::DisplacementFieldXform( const IndexType& dims, const SpaceVectorType& origin,
                                                const SpaceVectorType& spacing, const Matrix3x3<double>& direction,
                                                std::vector<float>&& displacements )
  : m_Dims( dims ),
    m_Origin( origin ),
    m_Spacing( spacing ),
    m_Direction( direction )
{
  this->m_Float = this->Adopt( std::move( displacements ) );
}

Xform::SpaceVectorType
DisplacementFieldXform::ToIndex( const SpaceVectorType& v ) const
{
  // As ITK: the offset from the origin, then the matrix.
  const SpaceVectorType d = v - this->m_Origin;
  SpaceVectorType c;
  for ( int a = 0; a < 3; ++a )
    c[a] =
      this->m_IndexFromPhysical[a][0] * d[0] + this->m_IndexFromPhysical[a][1] * d[1] + this->m_IndexFromPhysical[a][2] * d[2];
  return c;
}

bool
DisplacementFieldXform::InDomain( const SpaceVectorType& v ) const
{
  const SpaceVectorType c = this->ToIndex( v );
  for ( int a = 0; a < 3; ++a )
    // Written so that NaN is outside.
    if ( !( ( c[a] >= -0.5 ) && ( c[a] < this->m_Dims[a] - 0.5 ) ) )
      return false;
  return true;
}

void
DisplacementFieldXform::ProjectToDomain( SpaceVectorType& v ) const
{
  SpaceVectorType c = this->ToIndex( v );
  bool moved = false;
  for ( int a = 0; a < 3; ++a )
  {
    const double clamped = std::isnan( c[a] ) ? 0.0 : std::min( std::max( c[a], -0.5 ), this->m_Dims[a] - 0.5 );
    moved |= !( clamped == c[a] );
    c[a] = clamped;
  }
  if ( !moved )
    return;
  for ( int r = 0; r < 3; ++r )
  {
    v[r] = this->m_Origin[r];
    for ( int a = 0; a < 3; ++a )
      v[r] += this->m_Direction[r][a] * this->m_Spacing[a] * c[a];
  }
}

template<class T>
Xform::SpaceVectorType
DisplacementFieldXform::Interpolate( const T* data, const SpaceVectorType& c, Matrix3x3<double>* gradient ) const
{
  // ITK's linear vector interpolation: base index floor(c), fractions, and
  // the eight neighbours (bit a of the counter: upper along axis a) with
  // their overlaps multiplied in axis order, neighbours clamped into the
  // grid. Indices are clamped on both sides, so that points outside (which
  // only the inverse search and Jacobians may hand in) stay in the buffer.
  long long base[3];
  double fraction[3];
  for ( int a = 0; a < 3; ++a )
  {
    // NaN goes below the grid, like any coordinate far outside.
    const double clamped = ( c[a] >= -1.0 ) ? std::min( c[a], static_cast<double>( this->m_Dims[a] ) ) : -1.0;
    base[a] = static_cast<long long>( std::floor( clamped ) );
    fraction[a] = clamped - static_cast<double>( base[a] );
  }

  const size_t strides[3] = { 3, 3 * static_cast<size_t>( this->m_Dims[0] ),
                              3 * static_cast<size_t>( this->m_Dims[0] ) * static_cast<size_t>( this->m_Dims[1] ) };
  SpaceVectorType output = SpaceVectorType::Filled( 0.0 );
  if ( gradient )
    *gradient = Matrix3x3<double>( FixedSquareMatrix<3, double>::Zero() );
  double totalOverlap = 0;
  for ( unsigned int counter = 0; counter < 8; ++counter )
  {
    double overlap = 1.0;
    double factor[3];
    size_t offset = 0;
    for ( int a = 0; a < 3; ++a )
    {
      const bool upper = ( counter >> a ) & 1;
      const long long index = std::min<long long>( std::max<long long>( base[a] + upper, 0 ), this->m_Dims[a] - 1 );
      offset += static_cast<size_t>( index ) * strides[a];
      factor[a] = upper ? fraction[a] : 1.0 - fraction[a];
      overlap *= factor[a];
    }
    const T* value = data + offset;
    if ( gradient )
    {
      // d(overlap)/d(fraction a): the other two factors, signed by the side.
      for ( int a = 0; a < 3; ++a )
      {
        const double sign = ( ( counter >> a ) & 1 ) ? 1.0 : -1.0;
        const double others = factor[( a + 1 ) % 3] * factor[( a + 2 ) % 3];
        for ( int k = 0; k < 3; ++k )
          ( *gradient )[a][k] += sign * others * static_cast<double>( value[k] );
      }
      continue;
    }
    if ( overlap != 0 )
    {
      for ( int k = 0; k < 3; ++k )
        output[k] += overlap * static_cast<double>( value[k] );
      totalOverlap += overlap;
    }
    if ( totalOverlap == 1.0 )
      break;
  }
  if ( gradient )
  {
    // Along an axis whose neighbours were clamped onto one voxel the field is
    // constant: the differences above cancel exactly but for the sign of 0.
    for ( int a = 0; a < 3; ++a )
      if ( ( base[a] < 0 ) || ( base[a] + 1 > this->m_Dims[a] - 1 ) )
        for ( int k = 0; k < 3; ++k )
          ( *gradient )[a][k] = 0;
  }
  return output;
}

size_t
DisplacementFieldXform::GetLocalityKeyCount() const
{
  return static_cast<size_t>( this->m_Dims[0] ) * static_cast<size_t>( this->m_Dims[1] ) * static_cast<size_t>( this->m_Dims[2] );
}

size_t
DisplacementFieldXform::GetLocalityKey( const SpaceVectorType& v, const bool ) const
{
  const SpaceVectorType c = this->ToIndex( v );
  size_t key = 0;
  for ( int a = 2; a >= 0; --a )
  {
    const double last = this->m_Dims[a] - 1;
    // Written so that NaN goes to the first voxel.
    const double clamped = ( c[a] > 0 ) ? std::min( std::floor( c[a] ), last ) : 0.0;
    key = key * static_cast<size_t>( this->m_Dims[a] ) + static_cast<size_t>( clamped );
  }
  return key;
}

Xform::SpaceVectorType
DisplacementFieldXform::Displacement( const SpaceVectorType& c, Matrix3x3<double>* gradient ) const
{
  if ( this->m_Float )
    return this->Interpolate( this->m_Float->data(), c, gradient );
  return this->Interpolate( this->m_Double->data(), c, gradient );
}

Xform::SpaceVectorType
DisplacementFieldXform::Apply( const SpaceVectorType& v ) const
{
  const SpaceVectorType c = this->ToIndex( v );
  if ( !( std::isfinite( c[0] ) && std::isfinite( c[1] ) && std::isfinite( c[2] ) ) )
    return SpaceVectorType::Filled( std::numeric_limits<double>::quiet_NaN() );
  return v + this->Displacement( c );
}

bool
DisplacementFieldXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  // Callers may pass one point as target and result (the chain does).
  const SpaceVectorType target( v );
  if ( !( std::isfinite( target[0] ) && std::isfinite( target[1] ) && std::isfinite( target[2] ) ) )
  {
    u = target;
    return false;
  }

  // One fixed-point step from the target: x = v − u(v), where u is the
  // displacement at the target's nearest domain point.
  SpaceVectorType inside( target );
  this->ProjectToDomain( inside );
  const SpaceVectorType start = target - this->Displacement( this->ToIndex( inside ) );

  if ( this->m_InverseFastStart && this->SearchInverse( target, u, start, accuracy, FastStartIterations ) )
    return true;
  if ( this->ApplyInverseWithInitial( target, u, target, accuracy ) )
    return true;
  SpaceVectorType retry;
  if ( this->ApplyInverseWithInitial( target, retry, start, accuracy ) )
  {
    u = retry;
    return true;
  }
  return false;
}

template<class T>
double
DisplacementFieldXform::LargestDifferences( const T* data, double largest[3] ) const
{
  const size_t strides[3] = { 3, 3 * static_cast<size_t>( this->m_Dims[0] ),
                              3 * static_cast<size_t>( this->m_Dims[0] ) * static_cast<size_t>( this->m_Dims[1] ) };
  const T* voxel = data;
  for ( int k = 0; k < this->m_Dims[2]; ++k )
    for ( int j = 0; j < this->m_Dims[1]; ++j )
      for ( int i = 0; i < this->m_Dims[0]; ++i, voxel += 3 )
      {
        const int index[3] = { i, j, k };
        for ( int a = 0; a < 3; ++a )
        {
          if ( index[a] + 1 >= this->m_Dims[a] )
            continue;
          const T* next = voxel + strides[a];
          double sumOfSquares = 0;
          for ( int r = 0; r < 3; ++r )
          {
            const double difference = static_cast<double>( next[r] ) - static_cast<double>( voxel[r] );
            sumOfSquares += difference * difference;
          }
          if ( !std::isfinite( sumOfSquares ) )
            return std::numeric_limits<double>::infinity();
          largest[a] = std::max( largest[a], sumOfSquares );
        }
      }
  return 0;
}

double
DisplacementFieldXform::GetDisplacementGradientBound() const
{
  // In index coordinates the derivative along axis a is a convex combination
  // of differences of neighbouring voxels along a (and 0 where clamped); the
  // physical gradient is that matrix times the index-from-physical matrix,
  // so its spectral norm is at most the root sum of squares of the per-axis
  // largest differences times that matrix's spectral norm.
  double largest[3] = { 0, 0, 0 };
  const double infinite = this->m_Float ? this->LargestDifferences( this->m_Float->data(), largest )
                                        : this->LargestDifferences( this->m_Double->data(), largest );
  if ( infinite != 0 )
    return infinite;

  Matrix3x3<double> gram;
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
    {
      gram[r][c] = 0;
      for ( int a = 0; a < 3; ++a )
        gram[r][c] += this->m_IndexFromPhysical[a][r] * this->m_IndexFromPhysical[a][c];
    }
  const EigenSystemSymmetricMatrix3x3<double> eigen( gram );
  // A little above the computed norm, so that rounding cannot make it a bound
  // that does not hold.
  const double norm = std::sqrt( std::max( eigen.GetEigenvalue( 2 ), 0.0 ) ) * ( 1 + 1e-9 );
  return std::sqrt( largest[0] + largest[1] + largest[2] ) * norm;
}

void
DisplacementFieldXform::PrepareInverse() const
{
  this->m_InverseFastStart = this->GetDisplacementGradientBound() < 1;
}

Matrix3x3<double>
DisplacementFieldXform::GetJacobian( const SpaceVectorType& v ) const
{
  Matrix3x3<double> gradient;
  this->Displacement( this->ToIndex( v ), &gradient );
  // J[r][k] = δ(r, k) + Σ_a ∂c_a/∂x_r · ∂u_k/∂c_a.
  Matrix3x3<double> jacobian;
  for ( int r = 0; r < 3; ++r )
    for ( int k = 0; k < 3; ++k )
    {
      double sum = ( r == k ) ? 1.0 : 0.0;
      for ( int a = 0; a < 3; ++a )
        sum += this->m_IndexFromPhysical[a][r] * gradient[a][k];
      jacobian[r][k] = sum;
    }
  return jacobian;
}

double
DisplacementFieldXform::GetJacobianDeterminant( const SpaceVectorType& v ) const
{
  return this->GetJacobian( v ).Determinant();
}

Xform::Description
DisplacementFieldXform::Describe( const bool determinants ) const
{
  const SpaceVectorType first = SpaceVectorType::Filled( -0.5 );
  SpaceVectorType last;
  for ( int axis = 0; axis < 3; ++axis )
    last[axis] = this->m_Dims[axis] - 0.5;
  return this->DescribeGrid( "displacement field", determinants, this->m_Dims, this->m_Spacing, first, last,
                             [this]( const SpaceVectorType& index )
                             {
                               SpaceVectorType p = this->m_Origin;
                               for ( int r = 0; r < 3; ++r )
                                 for ( int a = 0; a < 3; ++a )
                                   p[r] += this->m_Direction[r][a] * this->m_Spacing[a] * index[a];
                               return p;
                             } );
}
} // namespace vexa
