/*
 * Implements a transformation that adds to each point a polynomial of its offset from a centre,
 * with coefficients in the inherited parameter array, three per monomial. Every path that changes
 * the parameters or the centre ends in UpdateGlobalAffineInverse, which keeps the inverse of the
 * affine part and a singularity flag current. ApplyInverse starts its numeric search from that
 * inverse, and PrepareInverse refuses a singular part. Copies first take the source's parameter
 * vector and then replace it with one of their own.
 */
#include "base/PolynomialXform.h"

#include "base/AffineXform.h"
#include "base/Polynomial.h"
#include "base/PolynomialHelper.h"
#include "base/XformSectionWriter.h"

namespace vexa
{

namespace
{

using Monomials = Polynomial<4, double>;

} // namespace

// The monomial count is computed in the initializer list, so an unsupported degree throws before
// any parameters are allocated.
PolynomialXform::PolynomialXform( const unsigned char degree )
  : m_Degree( degree ),
    m_Center( SpaceVectorType::Filled( 0 ) ),
    m_NumberOfMonomials( PolynomialHelper::GetNumberOfMonomials( degree ) )
{
  this->AllocateParameterVector( 3 * this->m_NumberOfMonomials );
  this->UpdateGlobalAffineInverse();
}

PolynomialXform::PolynomialXform( const PolynomialXform& other )
  : Xform( other ),
    m_Degree( other.m_Degree ),
    m_Center( other.m_Center ),
    m_NumberOfMonomials( other.m_NumberOfMonomials )
{
  // Xform( other ) takes the source's parameter vector; OwnParameters then swaps in a private copy
  // before the inverse is formed from it.
  this->OwnParameters();
  this->UpdateGlobalAffineInverse();
}

PolynomialXform&
PolynomialXform::operator=( const PolynomialXform& other )
{
  if ( this == &other )
    return *this;

  this->MetaInformationObject::operator=( other );
  this->SetMetaInfo( "SPACE", "RAS" );
  // The parameter fields are taken from other first and then copied by OwnParameters, as in the
  // copy constructor.
  this->m_NumberOfParameters = other.m_NumberOfParameters;
  this->m_ParameterVector = other.m_ParameterVector;
  this->m_Parameters = other.m_Parameters;
  this->OwnParameters();

  this->m_Degree = other.m_Degree;
  this->m_Center = other.m_Center;
  this->m_NumberOfMonomials = other.m_NumberOfMonomials;
  this->UpdateGlobalAffineInverse();
  return *this;
}

void
PolynomialXform::SetCenter( const SpaceVectorType& center )
{
  this->m_Center = center;
  this->UpdateGlobalAffineInverse();
}

void
PolynomialXform::SetParamVector( Vector<double>& v )
{
  this->Xform::SetParamVector( v );
  this->UpdateGlobalAffineInverse();
}

void
PolynomialXform::SetParamVector( const Vector<double>& v )
{
  this->Xform::SetParamVector( v );
  this->UpdateGlobalAffineInverse();
}

void
PolynomialXform::CopyParamVector( const Xform* other )
{
  this->Xform::CopyParamVector( other );
  this->UpdateGlobalAffineInverse();
}

void
PolynomialXform::SetParameter( const size_t idx, const double value )
{
  this->Xform::SetParameter( idx, value );
  // Only the constant and linear coefficients enter the affine part.
  if ( idx < 12 )
    this->UpdateGlobalAffineInverse();
}

void
PolynomialXform::OwnParameters()
{
  // A copy of the source's vector, so that no other object writes into the
  // parameters this one's cached inverse was formed from.
  if ( this->m_ParameterVector )
  {
    // m_Parameters must be re-pointed at the new vector's elements, or it would keep reading the
    // source's array.
    this->m_ParameterVector = SmartPointer<Vector<double>>( new Vector<double>( *this->m_ParameterVector ) );
    this->m_Parameters = this->m_ParameterVector->Elements;
  }
}

void
PolynomialXform::UpdateGlobalAffineInverse()
{
  try
  {
    // When the part is singular, the previous inverse is left in place; only the flag marks it
    // unusable, and both inverse entry points check the flag first.
    this->m_GlobalAffineInverse = this->GetGlobalAffineMatrix().GetInverse();
    this->m_GlobalAffineSingular = false;
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    this->m_GlobalAffineSingular = true;
  }
}

PolynomialXform::SpaceVectorType
PolynomialXform::Apply( const SpaceVectorType& v ) const
{
  // Monomials are evaluated at the offset from the centre, and the input is added back, so zero
  // coefficients give u = v.
  const SpaceVectorType d = v - this->m_Center;
  SpaceVectorType u = v;
  const double* coefficient = this->m_Parameters;
  for ( size_t i = 0; i < this->m_NumberOfMonomials; ++i, coefficient += 3 )
  {
    // Monomial i's three coefficients sit at coefficient[0..2]; the pointer steps by 3 per
    // monomial.
    const double monomial = Monomials::EvaluateMonomialAt( i, d[0], d[1], d[2] );
    for ( int k = 0; k < 3; ++k )
      u[k] += coefficient[k] * monomial;
  }
  return u;
}

bool
PolynomialXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  if ( this->m_GlobalAffineSingular )
    throw FixedSquareMatrix<4, double>::SingularMatrixException();
  // The start is v times the inverse homogeneous matrix; the search from there is left to
  // ApplyInverseWithInitial with the same accuracy.
  SpaceVectorType initial = v;
  initial *= this->m_GlobalAffineInverse;
  return this->ApplyInverseWithInitial( v, u, initial, accuracy );
}

void
PolynomialXform::PrepareInverse() const
{
  if ( this->m_GlobalAffineSingular )
    throw NoInverse( "its polynomial's global affine part is singular, so it cannot be applied inversely" );
}

Matrix3x3<double>
PolynomialXform::GetJacobian( const SpaceVectorType& v ) const
{
  const SpaceVectorType d = v - this->m_Center;
  // The identity accounts for the added v. For x² (index 4), dx is 2x and is multiplied by each
  // output's coefficient into row 0.
  Matrix3x3<double> j = Matrix3x3<double>::Identity();
  const double* coefficient = this->m_Parameters;
  for ( size_t i = 0; i < this->m_NumberOfMonomials; ++i, coefficient += 3 )
  {
    const double dx = Monomials::EvaluateMonomialDXAt( i, d[0], d[1], d[2] );
    const double dy = Monomials::EvaluateMonomialDYAt( i, d[0], d[1], d[2] );
    const double dz = Monomials::EvaluateMonomialDZAt( i, d[0], d[1], d[2] );
    for ( int k = 0; k < 3; ++k )
    {
      j[0][k] += coefficient[k] * dx;
      j[1][k] += coefficient[k] * dy;
      j[2][k] += coefficient[k] * dz;
    }
  }
  return j;
}

double
PolynomialXform::GetJacobianDeterminant( const SpaceVectorType& v ) const
{
  return this->GetJacobian( v ).Determinant();
}

Matrix3x3<double>
PolynomialXform::GetLinearMatrix() const
{
  Matrix3x3<double> linear = Matrix3x3<double>::Identity();
  // A degree-0 polynomial has only parameters 0 to 2, so indices 3 to 11 are read only from degree
  // 1 upwards.
  if ( this->m_Degree >= 1 )
  {
    // Coefficients of monomials 1, 2, 3: x, y, z.
    for ( int r = 0; r < 3; ++r )
      for ( int k = 0; k < 3; ++k )
        linear[r][k] += this->m_Parameters[3 * ( 1 + r ) + k];
  }
  return linear;
}

Xform::SmartConstPtr
PolynomialXform::MakeAffinePart() const
{
  return Xform::SmartConstPtr( new AffineXform( this->GetGlobalAffineMatrix() ) );
}

Matrix4x4<double>
PolynomialXform::GetGlobalAffineMatrix() const
{
  const Matrix3x3<double> linear = this->GetLinearMatrix();
  Matrix4x4<double> affine( linear );
  for ( int j = 0; j < 3; ++j )
  {
    const double centerMapped =
      this->m_Center[0] * linear[0][j] + this->m_Center[1] * linear[1][j] + this->m_Center[2] * linear[2][j];
    // Expanding (v - c)·L + c + coef0 gives the translation c - c·L + coef0. With L = 2I, c = (1,
    // 0, 0) and zero constants, the row is (-1, 0, 0), and the centre maps to itself.
    affine[3][j] = this->m_Parameters[j] - centerMapped + this->m_Center[j];
  }
  return affine;
}

double
PolynomialXform::GetGlobalScaling() const
{
  return this->GetGlobalAffineMatrix().GetTopLeft3x3().Determinant();
}

Xform::Description
PolynomialXform::Describe( const bool ) const
{
  Description description;
  // Degree() is an unsigned char, which std::to_string promotes to an integer, so the text shows
  // the number, for example "polynomial of degree 2".
  description.m_Kind = "polynomial of degree " + std::to_string( this->Degree() );
  return description;
}

bool
PolynomialXform::WriteSection( XformSectionWriter& writer ) const
{
  writer.PutPolynomial( *this );
  return true;
}

} // namespace vexa
