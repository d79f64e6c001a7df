#include "base/KernelSplineXform.h"

#include "base/AffineXform.h"
#include "numerics/LUDecomposition.h"
#include "numerics/Matrix2D.h"
#include "system/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vexa
{

const KernelSplineXform::Kernel KernelSplineXform::ThinPlate = { 1.0, 0.0, false };
const KernelSplineXform::Kernel KernelSplineXform::Volume = { 1.0, 0.0, true };
const KernelSplineXform::Kernel KernelSplineXform::ElasticBody = { 12.0 * ( 1.0 - 0.25 ) - 1, -3.0, true };
const KernelSplineXform::Kernel KernelSplineXform::ElasticBodyReciprocal = { 8.0 * ( 1.0 - 0.25 ) - 1, -1.0, false };

// 3(1000 + 4) unknowns: a matrix of 72 MiB, decomposed in a few seconds.
const size_t KernelSplineXform::MaxLandmarks = 1000;

namespace
{

const char* const NotDetermined =
  "the landmarks do not determine the spline (two coincide, or all lie in one plane or on one line, or nearly)";

// Below this distance the reciprocal kernel's outer term is 0, as in ITK. (In
// the scaled coordinates of the system only landmarks closer than that times
// their spread meet it, and those are refused as coinciding.)
const double ReciprocalCutoff = 1e-8;

// The two scalar functions of a kernel at distance r.
struct KernelValues
{
  double radial;
  double factor;
};

KernelValues
Evaluate( const KernelSplineXform::Kernel& kernel, const double r )
{
  if ( kernel.cubic )
    return { kernel.alpha * ( r * r ) * r, kernel.outer * r };
  return { kernel.alpha * r, ( r > ReciprocalCutoff ) ? kernel.outer / r : 0.0 };
}

std::vector<Xform::SpaceVectorType>
ToPoints( const std::vector<double>& coordinates )
{
  std::vector<Xform::SpaceVectorType> points( coordinates.size() / 3 );
  for ( size_t l = 0; l < points.size(); ++l )
    for ( int i = 0; i < 3; ++i )
      points[l][i] = coordinates[3 * l + i];
  return points;
}

void
CheckLandmarks( const std::vector<double>& sources, const std::vector<double>& targets )
{
  if ( ( sources.size() % 3 ) || ( targets.size() % 3 ) )
    throw Exception( "landmark coordinates must come in threes (x, y, z), but there are " + std::to_string( sources.size() ) +
                     " source and " + std::to_string( targets.size() ) + " target coordinates" );
  if ( sources.size() != targets.size() )
    throw Exception( "there are " + std::to_string( sources.size() / 3 ) + " source landmarks but " +
                     std::to_string( targets.size() / 3 ) + " target landmarks" );
  if ( sources.empty() )
    throw Exception( "there are no landmarks" );
  if ( sources.size() / 3 > KernelSplineXform::MaxLandmarks )
    throw Exception( "there are " + std::to_string( sources.size() / 3 ) + " landmarks, more than the " +
                     std::to_string( KernelSplineXform::MaxLandmarks ) + " read" );
  for ( const std::vector<double>* list : { &sources, &targets } )
    for ( const double c : *list )
      if ( !std::isfinite( c ) )
        throw Exception( "a landmark coordinate is not a finite number" );
}

} // namespace

KernelSplineXform::KernelSplineXform( const Kernel& kernel, const std::vector<double>& sources,
                                      const std::vector<double>& targets )
  : m_Kernel( kernel )
{
  CheckLandmarks( sources, targets );
  this->m_Sources = ToPoints( sources );
  const std::vector<SpaceVectorType> targetPoints = ToPoints( targets );
  const size_t n = this->m_Sources.size();

  // The kernels are homogeneous in the distance (of degree 3 or 1), and the
  // affine term spans the linear functions, so the spline is the same in
  // coordinates x̂ = (x − c)/h centred on the landmarks and scaled to their
  // spread: there the system's entries are of like size, rather than
  // ranging from 1 to (size of the brain)³, and its solution keeps nearly
  // all its digits. The weights and the affine part are scaled back below.
  SpaceVectorType centre = SpaceVectorType::Filled( 0.0 );
  for ( const SpaceVectorType& s : this->m_Sources )
    centre += s;
  centre /= static_cast<double>( n );
  double spread = 0.0;
  for ( const SpaceVectorType& s : this->m_Sources )
    spread = std::max( spread, ( s - centre ).RootSumOfSquares() );
  if ( !( spread > 0 ) )
    throw Exception( NotDetermined );
  std::vector<SpaceVectorType> normalised( n );
  for ( size_t l = 0; l < n; ++l )
    normalised[l] = ( this->m_Sources[l] - centre ) / spread;

  // L = [K P; Pᵀ 0] and Y = [t − s; 0], as ITK sets them up: K holds the
  // kernel between every two landmarks (0 on the diagonal: no stiffness),
  // P per landmark the blocks s_x·I, s_y·I, s_z·I, I.
  const size_t size = 3 * ( n + 4 );
  Matrix2D<double> L( size, size );
  for ( size_t row = 0; row < size; ++row )
    for ( size_t column = 0; column < size; ++column )
      L[row][column] = 0.0;
  std::vector<double> Y( size, 0.0 );
  for ( size_t i = 0; i < n; ++i )
  {
    const SpaceVectorType& si = normalised[i];
    for ( size_t j = i + 1; j < n; ++j )
    {
      const SpaceVectorType v = si - normalised[j];
      const KernelValues g = Evaluate( kernel, v.RootSumOfSquares() );
      for ( int a = 0; a < 3; ++a )
        for ( int c = 0; c < 3; ++c )
        {
          const double value = ( ( a == c ) ? g.radial : 0.0 ) + ( v[a] * g.factor ) * v[c];
          L[3 * i + a][3 * j + c] = L[3 * j + c][3 * i + a] = value;
        }
    }
    for ( int a = 0; a < 3; ++a )
    {
      for ( int block = 0; block < 4; ++block )
      {
        const double value = ( block < 3 ) ? si[block] : 1.0;
        L[3 * i + a][3 * n + 3 * block + a] = L[3 * n + 3 * block + a][3 * i + a] = value;
      }
      Y[3 * i + a] = targetPoints[i][a] - this->m_Sources[i][a];
    }
  }

  // Singular to working precision: coinciding landmarks, or all in one
  // plane (then ITK's solution drops singular values, and is no longer the
  // interpolant of the landmarks).
  const LUDecomposition lu( L );
  if ( !( lu.ReciprocalCondition() > size * std::numeric_limits<double>::epsilon() ) )
    throw Exception( NotDetermined );

  // The solution, refined twice by solving again for the residual Y − L·W.
  std::vector<double> W = lu.Solve( Y );
  for ( int pass = 0; pass < 2; ++pass )
  {
    std::vector<double> residual( Y );
    for ( size_t row = 0; row < size; ++row )
      for ( size_t column = 0; column < size; ++column )
        residual[row] -= L[row][column] * W[column];
    const std::vector<double> correction = lu.Solve( residual );
    for ( size_t row = 0; row < size; ++row )
      W[row] += correction[row];
  }

  // W holds the weights of the landmarks, then A column by column, then b,
  // all for x̂: in millimetres the weights are divided by h^degree, A by h,
  // and b loses A·c.
  const double weightScale = 1.0 / ( kernel.cubic ? spread * spread * spread : spread );
  this->m_Weights.resize( n );
  for ( size_t l = 0; l < n; ++l )
    for ( int a = 0; a < 3; ++a )
      this->m_Weights[l][a] = W[3 * l + a] * weightScale;
  this->m_Affine = Matrix4x4<double>::Identity();
  for ( int column = 0; column < 3; ++column )
  {
    for ( int row = 0; row < 3; ++row )
      this->m_Affine[column][row] += W[3 * n + 3 * column + row] / spread;
  }
  for ( int row = 0; row < 3; ++row )
  {
    double translation = W[3 * n + 9 + row];
    for ( int column = 0; column < 3; ++column )
      translation -= W[3 * n + 3 * column + row] / spread * centre[column];
    this->m_Affine[3][row] = translation;
  }

  try
  {
    this->m_AffineInverse = this->m_Affine.GetInverse();
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    this->m_AffineInverse = Matrix4x4<double>::Identity();
  }
}

Xform::SpaceVectorType
KernelSplineXform::Apply( const SpaceVectorType& v ) const
{
  SpaceVectorType u = SpaceVectorType::Filled( 0.0 );
  for ( size_t l = 0; l < this->m_Sources.size(); ++l )
  {
    const SpaceVectorType x = v - this->m_Sources[l];
    const SpaceVectorType& d = this->m_Weights[l];
    const KernelValues g = Evaluate( this->m_Kernel, x.RootSumOfSquares() );
    const double outer = g.factor * ( x[0] * d[0] + x[1] * d[1] + x[2] * d[2] );
    for ( int o = 0; o < 3; ++o )
      u[o] += g.radial * d[o] + outer * x[o];
  }
  for ( int o = 0; o < 3; ++o )
    u[o] += v[0] * this->m_Affine[0][o] + v[1] * this->m_Affine[1][o] + v[2] * this->m_Affine[2][o] + this->m_Affine[3][o];
  return u;
}

bool
KernelSplineXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  SpaceVectorType initial( v );
  initial *= this->m_AffineInverse;
  return this->ApplyInverseWithInitial( v, u, initial, accuracy );
}

Matrix3x3<double>
KernelSplineXform::GetJacobian( const SpaceVectorType& v ) const
{
  Matrix3x3<double> J = this->m_Affine.GetTopLeft3x3();
  for ( size_t l = 0; l < this->m_Sources.size(); ++l )
  {
    const SpaceVectorType x = v - this->m_Sources[l];
    const SpaceVectorType& d = this->m_Weights[l];
    const double r = x.RootSumOfSquares();
    const KernelValues g = Evaluate( this->m_Kernel, r );
    const double xd = x[0] * d[0] + x[1] * d[1] + x[2] * d[2];

    // radial'(r)/r and factor'(r)/r; at r = 0 the kernel is not
    // differentiable (thin-plate) or their terms vanish: taken as 0.
    double radialSlope = 0.0, factorSlope = 0.0;
    if ( r > 0 )
    {
      radialSlope = this->m_Kernel.cubic ? 3.0 * this->m_Kernel.alpha * r : this->m_Kernel.alpha / r;
      if ( this->m_Kernel.cubic )
        factorSlope = this->m_Kernel.outer / r;
      else if ( r > ReciprocalCutoff )
        factorSlope = -this->m_Kernel.outer / ( r * r * r );
    }
    // d/dx_k of radial·d_o + factor·x_o·(x·d).
    for ( int k = 0; k < 3; ++k )
      for ( int o = 0; o < 3; ++o )
        J[k][o] +=
          x[k] * ( radialSlope * d[o] + factorSlope * x[o] * xd ) + g.factor * ( ( ( k == o ) ? xd : 0.0 ) + x[o] * d[k] );
  }
  return J;
}

double
KernelSplineXform::GetJacobianDeterminant( const SpaceVectorType& v ) const
{
  return this->GetJacobian( v ).Determinant();
}

double
KernelSplineXform::GetGlobalScaling() const
{
  return this->m_Affine.GetTopLeft3x3().Determinant();
}

Xform::SmartConstPtr
KernelSplineXform::MakeAffinePart() const
{
  return Xform::SmartConstPtr( new AffineXform( this->m_Affine ) );
}

Xform::Description
KernelSplineXform::Describe( const bool ) const
{
  Description description;
  description.m_Kind = "kernel spline of " + std::to_string( this->NumberOfLandmarks() ) + " landmarks";
  return description;
}

} // namespace vexa
