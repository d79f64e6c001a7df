#include "host/streamxform.h"

#include "host/ChainHandle.h"
#include "io/XformListIO.h"

#include <string>
#include <vector>

Rcpp::NumericMatrix
streamxform( Rcpp::NumericMatrix points, Rcpp::CharacterVector xformArgs, double accuracy, bool affineOnly )
{
  // The working point holds exactly x, y, z: anything else is refused before
  // a file is read, rather than read or written past it.
  vexar::ChainHandle::CheckPoints( points );

  const std::vector<std::string> args( xformArgs.begin(), xformArgs.end() );
  const vexa::XformList xformList = vexa::XformListIO::MakeFromStringList( args );
  return Rcpp::NumericMatrix( vexar::ChainHandle::Map( xformList, points, accuracy, affineOnly, false, 0, false ) );
}
