/*
 * Builds a B-spline field on an oriented grid by checking the grid and coefficients, then forming
 * the affine change to grid coordinates and a SplineWarpXform whose control points are the
 * physical control point positions plus their displacements. Each forward query maps the point
 * through m_GridFromPhysical (ToGrid) and hands it to that deformation. ApplyInverse runs the
 * other way: it inverts the deformation numerically and maps the result back through
 * m_PhysicalFromGrid. The Jacobian puts the linear block of the change in front of the
 * deformation's Jacobian.
 */
#include "base/OrientedBSplineXform.h"

#include "base/AffineXform.h"
#include "base/GridGeometry.h"
#include "system/Exception.h"

#include <cmath>
#include <limits>
#include <string>

namespace vexa
{

namespace
{

// The row-vector matrix of y = direction⁻¹ · (x − origin) − spacing.
Matrix4x4<double>
MakeGridFromPhysical( const Xform::SpaceVectorType& origin, const Xform::SpaceVectorType& spacing,
                      const Matrix3x3<double>& direction )
{
  // A singular direction is caught here, since GridGeometry::Check only tests finiteness.
  Matrix3x3<double> inverse;
  try
  {
    inverse = direction.GetInverse();
  }
  catch ( const FixedSquareMatrix<3, double>::SingularMatrixException& )
  {
    throw Exception( "the grid direction matrix is singular" );
  }

  Matrix4x4<double> matrix( Matrix4x4<double>::Identity() );
  // Row-vector convention y_c = Σ_a x_a·M[a][c], so the inverse is stored transposed. Subtracting
  // one spacing puts control point index 1 at y = 0: with identity direction, origin 0 and spacing
  // 2, index 1 lies at x = 2 and maps to y = 0.
  for ( int c = 0; c < 3; ++c )
  {
    double translation = -spacing[c];
    for ( int a = 0; a < 3; ++a )
    {
      matrix[a][c] = inverse[c][a];
      translation -= inverse[c][a] * origin[a];
    }
    matrix[3][c] = translation;
  }
  return matrix;
}

void
CheckGrid( const OrientedBSplineXform::IndexType& dims, const Xform::SpaceVectorType& origin,
           const Xform::SpaceVectorType& spacing, const Matrix3x3<double>& direction, const size_t coefficients )
{
  GridGeometry::Check( origin, spacing, direction );
  size_t controlPoints = 1;
  for ( int a = 0; a < 3; ++a )
  {
    // A cubic window spans four control points, so fewer than four leave no domain.
    if ( dims[a] < 4 )
      throw Exception( "the grid needs at least 4 control points per axis, but has " + std::to_string( dims[a] ) );
    // Counted without overflow, so that a wrapped count cannot match the
    // coefficients of a grid far too large to exist.
    if ( controlPoints > std::numeric_limits<size_t>::max() / 3 / static_cast<size_t>( dims[a] ) )
      throw Exception( "the grid of " + std::to_string( dims[0] ) + " x " + std::to_string( dims[1] ) + " x " +
                       std::to_string( dims[2] ) + " control points is too large" );
    controlPoints *= static_cast<size_t>( dims[a] );
  }
  Xform::SpaceVectorType domain;
  // The extent from index 1 to dims − 2: for dims 4 and spacing 2 that is one spacing, 2 mm.
  for ( int a = 0; a < 3; ++a )
    domain[a] = ( dims[a] - 3 ) * spacing[a];
  if ( !WarpXform::IsValidGrid( domain, dims ) )
    throw Exception( "the grid's extent (control points times spacing) must be finite" );
  // Three coefficients per control point, one for each axis.
  if ( coefficients != 3 * controlPoints )
    throw Exception( "the grid of " + std::to_string( controlPoints ) + " control points needs " +
                     std::to_string( 3 * controlPoints ) + " coefficients, but there are " + std::to_string( coefficients ) );
}

} // namespace

OrientedBSplineXform::OrientedBSplineXform( const IndexType& dims, const SpaceVectorType& origin, const SpaceVectorType& spacing,
                                            const Matrix3x3<double>& direction, const std::vector<double>& coefficients )
  : m_Dims( dims ),
    m_Origin( origin ),
    m_Spacing( spacing ),
    m_Direction( direction ),
    m_Coefficients( std::make_shared<const std::vector<double>>( coefficients ) )
{
  // The members, including the shared copy of the coefficients, are already set when these checks
  // throw; the throw discards them with the object.
  CheckGrid( dims, origin, spacing, direction, coefficients.size() );
  for ( const double c : coefficients )
    if ( !std::isfinite( c ) )
      throw Exception( "the B-spline coefficients must be finite" );

  this->m_GridFromPhysical = MakeGridFromPhysical( origin, spacing, direction );
  this->m_PhysicalFromGrid = this->m_GridFromPhysical.GetInverse();

  // The number of control points, which is also the length of one coordinate's plane of
  // coefficients.
  const size_t planeSize = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
  SmartPointer<Vector<double>> parameters( new Vector<double>( 3 * planeSize ) );
  double* cp = parameters->Elements;
  size_t n = 0;
  // Loops nest k, j, i so that n = i + dims[0]·(j + dims[1]·k) as the coefficients are stored. The
  // parameters interleave x, y, z per control point, but the coefficients are plane by plane. For
  // a 4×4×4 grid, the y displacement of point n = 5 is coefficients[64 + 5].
  for ( int k = 0; k < dims[2]; ++k )
    for ( int j = 0; j < dims[1]; ++j )
      for ( int i = 0; i < dims[0]; ++i, ++n, cp += 3 )
      {
        const double index[3] = { static_cast<double>( i ), static_cast<double>( j ), static_cast<double>( k ) };
        for ( int r = 0; r < 3; ++r )
        {
          // origin + direction · (spacing ⊙ index), as in the header's placement rule.
          double position = origin[r];
          for ( int a = 0; a < 3; ++a )
            position += direction[r][a] * spacing[a] * index[a];
          cp[r] = position + coefficients[r * planeSize + n];
        }
      }

  SpaceVectorType domain;
  for ( int a = 0; a < 3; ++a )
    domain[a] = ( dims[a] - 3 ) * spacing[a];

  // The grid-to-physical map is the affine part that the control points
  // reproduce; the numeric inverse starts from it.
  const AffineXform physicalFromGrid( this->m_PhysicalFromGrid );
  this->m_SplineWarp = SplineWarpXform::SmartPtr( new SplineWarpXform( domain, dims, parameters, &physicalFromGrid ) );
}

// The deformation is cloned rather than shared; only the read-only coefficients are shared through
// the pointer.
OrientedBSplineXform::OrientedBSplineXform( const OrientedBSplineXform& other )
  : Xform( other ),
    m_Dims( other.m_Dims ),
    m_Origin( other.m_Origin ),
    m_Spacing( other.m_Spacing ),
    m_Direction( other.m_Direction ),
    m_Coefficients( other.m_Coefficients ),
    m_GridFromPhysical( other.m_GridFromPhysical ),
    m_PhysicalFromGrid( other.m_PhysicalFromGrid ),
    m_SplineWarp( other.m_SplineWarp->CloneVirtual() )
{
}

bool
OrientedBSplineXform::InDomain( const SpaceVectorType& v ) const
{
  // The domain is tested on grid coordinates, where the deformation's domain box lies.
  return this->m_SplineWarp->InDomain( this->ToGrid( v ) );
}

Xform::SpaceVectorType
OrientedBSplineXform::Apply( const SpaceVectorType& v ) const
{
  return this->m_SplineWarp->Apply( this->ToGrid( v ) );
}

bool
OrientedBSplineXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  SpaceVectorType y;
  // v goes to the deformation unchanged because its outputs are physical. Its result y is in grid
  // coordinates, and u is set from it even when the search fails.
  const bool found = this->m_SplineWarp->ApplyInverse( v, y, accuracy );
  u = ( y *= this->m_PhysicalFromGrid );
  return found;
}

void
OrientedBSplineXform::PrepareInverse() const
{
  this->m_SplineWarp->PrepareInverse();
}

Matrix3x3<double>
OrientedBSplineXform::GetJacobian( const SpaceVectorType& v ) const
{
  // Row vectors: the change to grid coordinates acts first.
  return this->m_GridFromPhysical.GetTopLeft3x3() * this->m_SplineWarp->GetJacobian( this->ToGrid( v ) );
}

double
OrientedBSplineXform::GetJacobianDeterminant( const SpaceVectorType& v ) const
{
  return this->GetJacobian( v ).Determinant();
}

Xform::Description
OrientedBSplineXform::Describe( const bool determinants ) const
{
  // The deformation's original control point positions are in grid coordinates, so each is mapped
  // back through m_PhysicalFromGrid to be described in physical space.
  const SplineWarpXform& grid = *this->m_SplineWarp;
  SpaceVectorType first, last;
  grid.GetDomainIndexRange( first, last );
  return this->DescribeGrid( "B-spline deformation (oriented grid)", determinants, grid.GetDims(), grid.GetSpacing(), first, last,
                             [this, &grid]( const SpaceVectorType& index )
                             {
                               SpaceVectorType p = grid.GetOriginalControlPointPosition( index[0], index[1], index[2] );
                               return p *= this->m_PhysicalFromGrid;
                             } );
}
} // namespace vexa
