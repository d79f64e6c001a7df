// vexa::PolynomialHelper: facts about 3D polynomials that do not depend on the
// degree as a template argument, for code that learns the degree at run time
// (polynomial transformations read from files).
//
// Degrees 0 through 4 are supported; any other degree raises DegreeUnsupported
// with the message "Supported degrees are 0 through 4".

#pragma once

#include "system/Exception.h"

#include <cstddef>
#include <string>

namespace vexa
{

class PolynomialHelper
{
public:
  // Raised for a polynomial degree above 4.
  class DegreeUnsupported : public Exception
  {
  public:
    explicit DegreeUnsupported( const std::string& message )
      : Exception( message )
    {
    }
  };

  // Highest supported degree.
  static constexpr unsigned int MaxDegree = 4;

  // Number of monomials of degree at most `degree` (1, 4, 10, 20, 35);
  // throws DegreeUnsupported above MaxDegree.
  static size_t GetNumberOfMonomials( const unsigned int degree );
};

} // namespace vexa
