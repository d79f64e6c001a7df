#include "host/ChainHandle.h"

#include "host/PointLoop.h"
#include "io/XformListIO.h"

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

} // namespace

SEXP
ChainHandle::Read( SEXP xformArgs )
{
  const Rcpp::CharacterVector names( xformArgs );
  const std::vector<std::string> args( names.begin(), names.end() );
  std::unique_ptr<vexa::XformList> chain( new vexa::XformList( vexa::XformListIO::MakeFromStringList( args ) ) );

  SEXP handle = PROTECT( R_MakeExternalPtr( chain.get(), HandleTag(), R_NilValue ) );
  R_RegisterCFinalizerEx( handle, DeleteChain, TRUE );
  chain.release();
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

  const vexa::PointMapper mapper( chain, accuracy, affineOnly, fallbackAffine, R_NaReal );

  const int nRows = Rf_nrows( points );
  // Every element is written by the loop, so the result is not zero-filled.
  Rcpp::Shield<SEXP> result( Rf_allocMatrix( REALSXP, nRows, 3 ) );
  const PointLoop loop( mapper );
  const size_t fallbacks = loop.Run( REAL( points ), REAL( result ), nRows, threads, progress );

  if ( fallbackAffine )
    Rf_setAttrib( result, Rf_install( "fallback" ), Rf_ScalarInteger( static_cast<int>( fallbacks ) ) );
  return result;
}

} // namespace vexar
