#include "host/streamxform.h"

#include "io/XformListIO.h"
#include "system/Exception.h"

#include <string>
#include <vector>

Rcpp::NumericMatrix
streamxform( Rcpp::NumericMatrix points, Rcpp::CharacterVector xformArgs, double accuracy, bool affineOnly )
{
  // The working point holds exactly x, y, z: anything else is refused before
  // a file is read, rather than read or written past it.
  const int nCols = points.ncol();
  if ( nCols != 3 )
    throw vexa::Exception( "points must have 3 columns (x, y, z), but has " + std::to_string( nCols ) );

  const std::vector<std::string> args( xformArgs.begin(), xformArgs.end() );
  vexa::XformList xformList = vexa::XformListIO::MakeFromStringList( args );

  // Element offsets are R_xlen_t: row + col * nRows overflows int for
  // matrices of more than about 715 million rows.
  const R_xlen_t nRows = points.nrow();
  Rcpp::NumericMatrix result( points.nrow(), nCols );

  xformList.SetInversionAccuracy( accuracy );
  if ( affineOnly )
    xformList = xformList.MakeAllAffine();

  const double* const in = points.begin();
  double* const out = result.begin();
  vexa::FixedVector<3, double> v;
  for ( R_xlen_t row = 0; row < nRows; ++row )
    {
    for ( int col = 0; col < 3; ++col )
      v[col] = in[row + col * nRows];

    if ( xformList.ApplyInPlace( v ) )
      {
      for ( int col = 0; col < 3; ++col )
        out[row + col * nRows] = v[col];
      }
    else
      {
      for ( int col = 0; col < 3; ++col )
        out[row + col * nRows] = R_NaReal;
      }
    }

  return result;
}
