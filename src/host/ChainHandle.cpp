#include "host/ChainHandle.h"

#include "host/PointLoop.h"
#include "io/XformListIO.h"
#include "io/files/MountPoints.h"
#include "system/Console.h"
#include "system/ExitException.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vexar
{

namespace
{

// Marks external pointers that hold a chain, so no other pointer is taken for one.
SEXP
HandleTag()
{
  static SEXP tag = Rf_install( "vexar_xform_chain" );
  return tag;
}

void
DeleteChain( SEXP handle )
{
  delete static_cast<vexa::XformList*>( R_ExternalPtrAddr( handle ) );
  R_ClearExternalPtr( handle );
}

// The chain of one file (its name, after an inversion marker if any). A
// failure to read a path that the mount-point rules rewrote says so, naming
// the rules, since the path in the message is not the one the caller gave.
vexa::XformList
ReadFile( const std::vector<std::string>& file )
{
  try
  {
    return vexa::XformListIO::MakeFromStringList( file );
  }
  catch ( const vexa::ExitException& ex )
  {
    const std::string& name = file.back();
    const std::string real = vexa::MountPoints::Translate( name );
    if ( real == name )
      throw;
    throw vexa::ExitException( ex.ExitStatus(), ex.Reason() + "(" + name + " was rewritten to " + real +
                                                  " by the mount-point rules " + vexa::MountPoints::Rules() + ")\n" );
  }
}

} // namespace

SEXP
ChainHandle::Read( SEXP xformArgs )
{
  const Rcpp::CharacterVector names( xformArgs );
  const std::vector<std::string> args( names.begin(), names.end() );

  // File by file, each with its inversion marker, so that the spaces each
  // file records are known; the entries are then joined into one chain.
  std::unique_ptr<vexa::XformList> chain( new vexa::XformList );
  std::vector<std::string> from, to;
  for ( size_t i = 0; i < args.size(); ++i )
  {
    const bool marker = ( args[i] == "-i" ) || ( args[i] == "--inverse" );
    const size_t end = std::min( args.size(), i + ( marker ? 2 : 1 ) );
    const std::vector<std::string> file( args.begin() + i, args.begin() + end );
    const vexa::XformList part = ReadFile( file );
    from.push_back( part.GetFixedImagePath() );
    to.push_back( part.GetMovingImagePath() );
    chain->Append( part );
    i = end - 1;
  }

  Rcpp::CharacterMatrix spaces( static_cast<int>( from.size() ), 2 );
  for ( size_t i = 0; i < from.size(); ++i )
  {
    spaces( i, 0 ) = from[i].empty() ? NA_STRING : Rf_mkCharCE( from[i].c_str(), CE_NATIVE );
    spaces( i, 1 ) = to[i].empty() ? NA_STRING : Rf_mkCharCE( to[i].c_str(), CE_NATIVE );
  }

  SEXP handle = PROTECT( R_MakeExternalPtr( chain.get(), HandleTag(), R_NilValue ) );
  R_RegisterCFinalizerEx( handle, DeleteChain, TRUE );
  chain.release();
  Rf_setAttrib( handle, Rf_install( "spaces" ), spaces );
  UNPROTECT( 1 );
  return handle;
}

const vexa::XformList&
ChainHandle::Get( SEXP handle )
{
  if ( TYPEOF( handle ) != EXTPTRSXP || R_ExternalPtrTag( handle ) != HandleTag() )
    Rcpp::stop( "the transformation handle must be one made by read_xforms()" );
  const vexa::XformList* chain = static_cast<const vexa::XformList*>( R_ExternalPtrAddr( handle ) );
  if ( !chain )
    Rcpp::stop( "this transformation handle is no longer valid (handles do not survive saving and restoring); "
                "read the transformation files again with read_xforms()" );
  return *chain;
}

void
ChainHandle::CheckPoints( SEXP points )
{
  if ( TYPEOF( points ) != REALSXP || !Rf_isMatrix( points ) )
    Rcpp::stop( "points must be a double matrix with 3 columns (x, y, z)" );
  const int nCols = Rf_ncols( points );
  if ( nCols != 3 )
    Rcpp::stop( "points must have 3 columns (x, y, z), but has " + std::to_string( nCols ) );
}

SEXP
ChainHandle::Map( const vexa::XformList& chain, SEXP points, const double accuracy, const bool affineOnly,
                  const bool fallbackAffine, const int threads, const bool progress )
{
  CheckPoints( points );

  vexa::XformList applied = chain;
  applied.SetInversionAccuracy( accuracy );
  if ( affineOnly )
    applied = vexa::ExitException::CarryingReason( vexa::StdErr, [&applied] { return applied.MakeAllAffine(); } );

  // Every entry of an all-affine chain maps every point, so it needs no fallback.
  bool useFallback = fallbackAffine && !affineOnly;
  vexa::XformList affineParts;
  if ( useFallback )
  {
    try
    {
      affineParts = applied.MakeAllAffine();
    }
    catch ( const vexa::ExitException& )
    {
      // The affine parts cannot be built (a polynomial whose linear part is
      // singular): the fallback is a help, not a condition of the call, so
      // the rows the chain cannot map stay NA, as without it.
      useFallback = false;
    }
  }

  const int nRows = Rf_nrows( points );
  // Every element is written by the loop, so the result is not zero-filled.
  Rcpp::Shield<SEXP> result( Rf_allocMatrix( REALSXP, nRows, 3 ) );
  const PointLoop loop( applied, useFallback ? &affineParts : nullptr );
  const size_t fallbacks = loop.Run( REAL( points ), REAL( result ), nRows, threads, progress );

  if ( fallbackAffine )
    Rf_setAttrib( result, Rf_install( "fallback" ), Rf_ScalarInteger( static_cast<int>( fallbacks ) ) );
  return result;
}

} // namespace vexar
