#include "base/Polynomial.h"

#include <gtest/gtest.h>

#include <cmath>

using vexa::Polynomial;

namespace
{

// Powers of x, y and z of each monomial, in the archive numbering.
const int kExponents[35][3] = {
  { 0, 0, 0 },                                                                  // 1
  { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 },                                        // x y z
  { 2, 0, 0 }, { 1, 1, 0 }, { 1, 0, 1 }, { 0, 2, 0 }, { 0, 1, 1 }, { 0, 0, 2 }, // x² xy xz y² yz z²
  { 3, 0, 0 }, { 2, 1, 0 }, { 2, 0, 1 }, { 1, 2, 0 }, { 1, 1, 1 },              // x³ x²y x²z xy² xyz
  { 1, 0, 2 }, { 0, 3, 0 }, { 0, 2, 1 }, { 0, 1, 2 }, { 0, 0, 3 },              // xz² y³ y²z yz² z³
  { 4, 0, 0 }, { 3, 1, 0 }, { 3, 0, 1 }, { 2, 2, 0 }, { 2, 1, 1 },              // x⁴ x³y x³z x²y² x²yz
  { 2, 0, 2 }, { 1, 3, 0 }, { 1, 2, 1 }, { 1, 1, 2 }, { 1, 0, 3 },              // x²z² xy³ xy²z xyz² xz³
  { 0, 4, 0 }, { 0, 3, 1 }, { 0, 2, 2 }, { 0, 1, 3 }, { 0, 0, 4 },              // y⁴ y³z y²z² yz³ z⁴
};

double
PowerProduct( const int ex, const int ey, const int ez, const double x, const double y, const double z )
{
  return std::pow( x, ex ) * std::pow( y, ey ) * std::pow( z, ez );
}

// Derivative of x^e y^.. z^.. along the axis whose exponent is e: e * x^(e-1) * ...
double
Derivative( const int* e, const int axis, const double* p )
{
  if ( e[axis] == 0 )
    return 0.0;
  int d[3] = { e[0], e[1], e[2] };
  --d[axis];
  return e[axis] * PowerProduct( d[0], d[1], d[2], p[0], p[1], p[2] );
}

} // namespace

TEST( PolynomialTest, MonomialsAndDerivativesFollowTheArchiveNumbering )
{
  using P4 = Polynomial<4, double>;
  const double points[][3] = { { 1.3, -0.7, 2.1 }, { -2.5, 0.4, -1.1 } };
  for ( const auto& p : points )
    for ( size_t i = 0; i < 35; ++i )
    {
      const int* e = kExponents[i];
      SCOPED_TRACE( i );
      EXPECT_NEAR( P4::EvaluateMonomialAt( i, p[0], p[1], p[2] ), PowerProduct( e[0], e[1], e[2], p[0], p[1], p[2] ), 1e-12 );
      EXPECT_NEAR( P4::EvaluateMonomialDXAt( i, p[0], p[1], p[2] ), Derivative( e, 0, p ), 1e-12 );
      EXPECT_NEAR( P4::EvaluateMonomialDYAt( i, p[0], p[1], p[2] ), Derivative( e, 1, p ), 1e-12 );
      EXPECT_NEAR( P4::EvaluateMonomialDZAt( i, p[0], p[1], p[2] ), Derivative( e, 2, p ), 1e-12 );
    }
}

TEST( PolynomialTest, DerivativesOfXSquaredY )
{
  using P4 = Polynomial<4, double>;
  EXPECT_EQ( P4::EvaluateMonomialDXAt( 11, 3.0, 5.0, 7.0 ), 30.0 );
  EXPECT_EQ( P4::EvaluateMonomialDYAt( 11, 3.0, 5.0, 7.0 ), 9.0 );
  EXPECT_EQ( P4::EvaluateMonomialDZAt( 11, 3.0, 5.0, 7.0 ), 0.0 );
}

TEST( PolynomialTest, IndicesBeyondTheDegreeAreZero )
{
  using P4 = Polynomial<4, double>;
  using P2 = Polynomial<2, double>;
  EXPECT_EQ( P4::NumberOfMonomials, 35u );
  EXPECT_EQ( P2::NumberOfMonomials, 10u );
  for ( const size_t i : { size_t( 35 ), size_t( 1000 ) } )
  {
    EXPECT_EQ( P4::EvaluateMonomialAt( i, 2, 3, 4 ), 0.0 );
    EXPECT_EQ( P4::EvaluateMonomialDXAt( i, 2, 3, 4 ), 0.0 );
    EXPECT_EQ( P4::EvaluateMonomialDYAt( i, 2, 3, 4 ), 0.0 );
    EXPECT_EQ( P4::EvaluateMonomialDZAt( i, 2, 3, 4 ), 0.0 );
  }
  EXPECT_EQ( P2::EvaluateMonomialAt( 9, 2, 3, 4 ), 16.0 );
  EXPECT_EQ( P2::EvaluateMonomialAt( 10, 2, 3, 4 ), 0.0 );
  EXPECT_EQ( P2::EvaluateMonomialDXAt( 10, 2, 3, 4 ), 0.0 );
}
