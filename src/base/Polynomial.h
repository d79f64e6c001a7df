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
// The powers of each monomial come from one table built at compile time from
// the numbering; nothing is allocated and nothing loops, so that
// transformations can evaluate monomials one at a time per point.

#pragma once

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
    return Evaluate<NoVariable>( index, x, y, z );
  }

  // Partial derivatives of monomial `index` at (x, y, z) with respect to x, y and z.
  static TReal EvaluateMonomialDXAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    return Evaluate<0>( index, x, y, z );
  }

  static TReal EvaluateMonomialDYAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    return Evaluate<1>( index, x, y, z );
  }

  static TReal EvaluateMonomialDZAt( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    return Evaluate<2>( index, x, y, z );
  }

private:
  // The powers of x, y and z of every monomial up to degree 4, in the
  // numbering above.
  using PowerTable = std::array<std::array<unsigned int, 3>, 35>;

  static constexpr PowerTable MakePowers()
  {
    PowerTable powers{};
    size_t index = 0;
    for ( unsigned int degree = 0; degree <= 4; ++degree )
      for ( unsigned int px = degree + 1; px-- > 0; )
        for ( unsigned int py = degree - px + 1; py-- > 0; ++index )
          powers[index] = { px, py, degree - px - py };
    return powers;
  }

  static constexpr PowerTable Powers = MakePowers();

  // Selects the monomial itself rather than a derivative.
  static constexpr int NoVariable = 3;

  // The run-time index picks a term whose powers are known at compile time,
  // so that each case compiles to its few multiplications.
  template<int NVariable>
  static TReal Evaluate( const size_t index, const TReal x, const TReal y, const TReal z )
  {
    if ( index >= NumberOfMonomials )
      return 0.0;

    switch ( index )
    {
      case 0:
        return Term<0, NVariable>( x, y, z );
      case 1:
        return Term<1, NVariable>( x, y, z );
      case 2:
        return Term<2, NVariable>( x, y, z );
      case 3:
        return Term<3, NVariable>( x, y, z );
      case 4:
        return Term<4, NVariable>( x, y, z );
      case 5:
        return Term<5, NVariable>( x, y, z );
      case 6:
        return Term<6, NVariable>( x, y, z );
      case 7:
        return Term<7, NVariable>( x, y, z );
      case 8:
        return Term<8, NVariable>( x, y, z );
      case 9:
        return Term<9, NVariable>( x, y, z );
      case 10:
        return Term<10, NVariable>( x, y, z );
      case 11:
        return Term<11, NVariable>( x, y, z );
      case 12:
        return Term<12, NVariable>( x, y, z );
      case 13:
        return Term<13, NVariable>( x, y, z );
      case 14:
        return Term<14, NVariable>( x, y, z );
      case 15:
        return Term<15, NVariable>( x, y, z );
      case 16:
        return Term<16, NVariable>( x, y, z );
      case 17:
        return Term<17, NVariable>( x, y, z );
      case 18:
        return Term<18, NVariable>( x, y, z );
      case 19:
        return Term<19, NVariable>( x, y, z );
      case 20:
        return Term<20, NVariable>( x, y, z );
      case 21:
        return Term<21, NVariable>( x, y, z );
      case 22:
        return Term<22, NVariable>( x, y, z );
      case 23:
        return Term<23, NVariable>( x, y, z );
      case 24:
        return Term<24, NVariable>( x, y, z );
      case 25:
        return Term<25, NVariable>( x, y, z );
      case 26:
        return Term<26, NVariable>( x, y, z );
      case 27:
        return Term<27, NVariable>( x, y, z );
      case 28:
        return Term<28, NVariable>( x, y, z );
      case 29:
        return Term<29, NVariable>( x, y, z );
      case 30:
        return Term<30, NVariable>( x, y, z );
      case 31:
        return Term<31, NVariable>( x, y, z );
      case 32:
        return Term<32, NVariable>( x, y, z );
      case 33:
        return Term<33, NVariable>( x, y, z );
      case 34:
        return Term<34, NVariable>( x, y, z );
      default:
        return 0.0;
    }
  }

  // Monomial NIndex, or its partial derivative along NVariable (0 to 2): that
  // variable's power p becomes the leading factor and its power p - 1. The
  // factors are multiplied from the left, powers of x first, as in
  // 3 * x * x * y.
  template<size_t NIndex, int NVariable>
  static TReal Term( const TReal x, const TReal y, const TReal z )
  {
    constexpr std::array<unsigned int, 3> powers = Powers[NIndex];
    if constexpr ( NVariable == NoVariable )
    {
      return Times<powers[2]>( Times<powers[1]>( Times<powers[0]>( 1.0, x ), y ), z );
    }
    else if constexpr ( powers[NVariable] == 0 )
    {
      return 0.0;
    }
    else
    {
      constexpr unsigned int px = powers[0] - ( NVariable == 0 );
      constexpr unsigned int py = powers[1] - ( NVariable == 1 );
      constexpr unsigned int pz = powers[2] - ( NVariable == 2 );
      return Times<pz>( Times<py>( Times<px>( static_cast<TReal>( powers[NVariable] ), x ), y ), z );
    }
  }

  // term multiplied NPower times by base, one factor at a time.
  template<unsigned int NPower>
  static TReal Times( const TReal term, const TReal base )
  {
    if constexpr ( NPower == 0 )
      return term;
    else
      return Times<NPower - 1>( term * base, base );
  }
};

} // namespace vexa
