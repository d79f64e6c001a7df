/*
 * Checks that PolynomialHelper::GetNumberOfMonomials gives the number of monomials in x, y and z
 * up to each degree from 0 to 4. It also checks that any higher degree throws DegreeUnsupported
 * with its message.
 */
#include "base/PolynomialHelper.h"

#include <gtest/gtest.h>

using vexa::PolynomialHelper;

TEST( PolynomialHelperTest, NumberOfMonomialsPerDegree )
{
  // These are (d + 1)(d + 2)(d + 3) / 6; for example, degree 4 gives 5·6·7/6 = 35.
  const size_t expected[] = { 1, 4, 10, 20, 35 };
  for ( unsigned int degree = 0; degree <= 4; ++degree )
    EXPECT_EQ( PolynomialHelper::GetNumberOfMonomials( degree ), expected[degree] ) << degree;
}

TEST( PolynomialHelperTest, DegreeAboveFourIsUnsupported )
{
  // 5 is the first degree refused, and 255 is the largest an unsigned char holds.
  for ( const unsigned int degree : { 5u, 255u } )
  {
    try
    {
      PolynomialHelper::GetNumberOfMonomials( degree );
      FAIL() << "no exception for degree " << degree;
    }
    catch ( const PolynomialHelper::DegreeUnsupported& ex )
    {
      EXPECT_STREQ( ex.what(), "Supported degrees are 0 through 4" );
    }
  }
}
