#pragma once

// vexa::Polynomial<NDegree,TReal>: the monomials of a 3D polynomial of degree
// NDegree (at most 4) and their partial derivatives, addressed by index.
//
// Monomials are numbered by total degree, and within a degree by decreasing
// power of x, then decreasing power of y:
//   0: 1;  1-3: x, y, z;  4-9: x², xy, xz, y², yz, z²;
//   10-19: x³, x²y, x²z, xy², xyz, xz², y³, y²z, yz², z³;
//   20-34: x⁴, x³y, x³z, x²y², x²yz, x²z², xy³, xy²z, xyz², xz³, y⁴, y³z, y²z², yz³, z⁴.
// This numbering is also the layout of polynomial coefficients in parameter
// vectors and archives, so it must never change.
//
// An index at or above NumberOfMonomials gives 0 for the value and every
// derivative, as does a derivative along a variable the monomial lacks.
// Every function is a branch table over the index: no allocation, no loops,
// so that transformations can evaluate monomials one at a time per point.

#include <cstddef>

namespace vexa
{

template<unsigned int NDegree, class TReal = double>
class Polynomial
{
public:
  static_assert( NDegree <= 4, "Polynomials are supported up to degree 4" );

  // Number of monomials of degree at most NDegree: (d+1)(d+2)(d+3)/6.
  static constexpr size_t NumberOfMonomials = ( NDegree + 1 ) * ( NDegree + 2 ) * ( NDegree + 3 ) / 6;

  // Value of monomial `index` at (x, y, z).
  static TReal EvaluateMonomialAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    if ( index >= NumberOfMonomials )
      return 0.0;

    switch ( index )
      {
      case 0:
        return 1.0;
      case 1:
        return x;
      case 2:
        return y;
      case 3:
        return z;
      case 4:
        return x * x;
      case 5:
        return x * y;
      case 6:
        return x * z;
      case 7:
        return y * y;
      case 8:
        return y * z;
      case 9:
        return z * z;
      case 10:
        return x * x * x;
      case 11:
        return x * x * y;
      case 12:
        return x * x * z;
      case 13:
        return x * y * y;
      case 14:
        return x * y * z;
      case 15:
        return x * z * z;
      case 16:
        return y * y * y;
      case 17:
        return y * y * z;
      case 18:
        return y * z * z;
      case 19:
        return z * z * z;
      case 20:
        return x * x * x * x;
      case 21:
        return x * x * x * y;
      case 22:
        return x * x * x * z;
      case 23:
        return x * x * y * y;
      case 24:
        return x * x * y * z;
      case 25:
        return x * x * z * z;
      case 26:
        return x * y * y * y;
      case 27:
        return x * y * y * z;
      case 28:
        return x * y * z * z;
      case 29:
        return x * z * z * z;
      case 30:
        return y * y * y * y;
      case 31:
        return y * y * y * z;
      case 32:
        return y * y * z * z;
      case 33:
        return y * z * z * z;
      case 34:
        return z * z * z * z;
      default:
        return 0.0;
      }
  }

  // Partial derivatives of monomial `index` at (x, y, z) with respect to x, y and z.
  static TReal EvaluateMonomialDXAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    if ( index >= NumberOfMonomials )
      return 0.0;

    switch ( index )
      {
      case 1:
        return 1.0;
      case 4:
        return 2.0 * x;
      case 5:
        return y;
      case 6:
        return z;
      case 10:
        return 3.0 * x * x;
      case 11:
        return 2.0 * x * y;
      case 12:
        return 2.0 * x * z;
      case 13:
        return y * y;
      case 14:
        return y * z;
      case 15:
        return z * z;
      case 20:
        return 4.0 * x * x * x;
      case 21:
        return 3.0 * x * x * y;
      case 22:
        return 3.0 * x * x * z;
      case 23:
        return 2.0 * x * y * y;
      case 24:
        return 2.0 * x * y * z;
      case 25:
        return 2.0 * x * z * z;
      case 26:
        return y * y * y;
      case 27:
        return y * y * z;
      case 28:
        return y * z * z;
      case 29:
        return z * z * z;
      default:
        return 0.0;
      }
  }

  static TReal EvaluateMonomialDYAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    if ( index >= NumberOfMonomials )
      return 0.0;

    switch ( index )
      {
      case 2:
        return 1.0;
      case 5:
        return x;
      case 7:
        return 2.0 * y;
      case 8:
        return z;
      case 11:
        return x * x;
      case 13:
        return 2.0 * x * y;
      case 14:
        return x * z;
      case 16:
        return 3.0 * y * y;
      case 17:
        return 2.0 * y * z;
      case 18:
        return z * z;
      case 21:
        return x * x * x;
      case 23:
        return 2.0 * x * x * y;
      case 24:
        return x * x * z;
      case 26:
        return 3.0 * x * y * y;
      case 27:
        return 2.0 * x * y * z;
      case 28:
        return x * z * z;
      case 30:
        return 4.0 * y * y * y;
      case 31:
        return 3.0 * y * y * z;
      case 32:
        return 2.0 * y * z * z;
      case 33:
        return z * z * z;
      default:
        return 0.0;
      }
  }

  static TReal EvaluateMonomialDZAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    if ( index >= NumberOfMonomials )
      return 0.0;

    switch ( index )
      {
      case 3:
        return 1.0;
      case 6:
        return x;
      case 8:
        return y;
      case 9:
        return 2.0 * z;
      case 12:
        return x * x;
      case 14:
        return x * y;
      case 15:
        return 2.0 * x * z;
      case 17:
        return y * y;
      case 18:
        return 2.0 * y * z;
      case 19:
        return 3.0 * z * z;
      case 22:
        return x * x * x;
      case 24:
        return x * x * y;
      case 25:
        return 2.0 * x * x * z;
      case 27:
        return x * y * y;
      case 28:
        return 2.0 * x * y * z;
      case 29:
        return 3.0 * x * z * z;
      case 31:
        return y * y * y;
      case 32:
        return 2.0 * y * y * z;
      case 33:
        return 3.0 * y * z * z;
      case 34:
        return 4.0 * z * z * z;
      default:
        return 0.0;
      }
  }
};

} // namespace vexa
