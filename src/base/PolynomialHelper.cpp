/*
 * Counts the monomials of a 3D polynomial by degree from a fixed table, for degrees known only at
 * run time.
 */
#include "base/PolynomialHelper.h"

namespace vexa
{

size_t
PolynomialHelper::GetNumberOfMonomials( const unsigned int degree )
{
  static const size_t numberOfMonomials[MaxDegree + 1] = { 1, 4, 10, 20, 35 };

  if ( degree > MaxDegree )
    throw DegreeUnsupported( "Supported degrees are 0 through 4" );

  return numberOfMonomials[degree];
}

} // namespace vexa
