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
// The powers of each monomial come from a table built at compile time from
// the numbering; nothing is allocated, so that transformations can evaluate
// monomials one at a time per point.

#include <array>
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
    return Term( index, NoVariable, x, y, z );
  }

  // Partial derivatives of monomial `index` at (x, y, z) with respect to x, y and z.
  static TReal EvaluateMonomialDXAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    return Term( index, 0, x, y, z );
  }

  static TReal EvaluateMonomialDYAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    return Term( index, 1, x, y, z );
  }

  static TReal EvaluateMonomialDZAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    return Term( index, 2, x, y, z );
  }

private:
  // The powers of x, y and z of every monomial up to degree 4, in the
  // numbering above.
  typedef std::array<std::array<unsigned char, 3>, 35> PowerTable;

  static constexpr PowerTable MakePowers()
  {
    PowerTable powers{};
    size_t index = 0;
    for ( int degree = 0; degree <= 4; ++degree )
      for ( int px = degree; px >= 0; --px )
        for ( int py = degree - px; py >= 0; --py, ++index )
          powers[index] = { static_cast<unsigned char>( px ), static_cast<unsigned char>( py ),
                            static_cast<unsigned char>( degree - px - py ) };
    return powers;
  }

  static constexpr PowerTable Powers = MakePowers();

  // Selects the monomial itself rather than a derivative.
  static constexpr int NoVariable = 3;

  // Monomial `index`, or its partial derivative along `variable` (0 to 2):
  // that variable's power p becomes the leading factor and its power p - 1.
  // The factors are multiplied from the left, powers of x first, as in
  // 3 * x * x * y.
  static TReal Term( const size_t index, const int variable, const TReal x, const TReal y, const TReal z )
  {
    if ( index >= NumberOfMonomials )
      return 0.0;

    unsigned int power[3] = { Powers[index][0], Powers[index][1], Powers[index][2] };
    TReal term = 1.0;
    if ( variable != NoVariable )
      {
      if ( !power[variable] )
        return 0.0;
      term = power[variable]--;
      }

    const TReal base[3] = { x, y, z };
    for ( int k = 0; k < 3; ++k )
      for ( unsigned int p = 0; p < power[k]; ++p )
        term *= base[k];
    return term;
  }
};

} // namespace vexa
