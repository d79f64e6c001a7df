#include "host/ChainHandle.h"

#include "host/PointLoop.h"
#include "io/XformListIO.h"
#include "system/Console.h"
#include "system/ExitException.h"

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
  if ( TYPEOF( points ) == VECSXP && !OBJECT( points ) )
  {
    if ( Rf_xlength( points ) != 3 )
      Rcpp::stop( "a list of points must hold 3 columns (x, y, z), but holds " + std::to_string( Rf_xlength( points ) ) );
    for ( int col = 0; col < 3; ++col )
    {
      SEXP column = VECTOR_ELT( points, col );
      if ( TYPEOF( column ) != REALSXP || Rf_xlength( column ) != Rf_xlength( VECTOR_ELT( points, 0 ) ) )
        Rcpp::stop( "the columns of a list of points must be double vectors of the same length" );
    }
    return;
  }
  if ( TYPEOF( points ) != REALSXP || !Rf_isMatrix( points ) )
    Rcpp::stop( "points must be a double matrix with 3 columns (x, y, z) or a list of 3 double columns" );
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

  // The result has the input's form: a matrix, or a list of three columns.
  // Every element is written by the loop, so it is not zero-filled.
  const bool isList = TYPEOF( points ) == VECSXP;
  const R_xlen_t nRows = isList ? Rf_xlength( VECTOR_ELT( points, 0 ) ) : Rf_nrows( points );
  Rcpp::Shield<SEXP> result( isList ? Rf_allocVector( VECSXP, 3 ) : Rf_allocMatrix( REALSXP, Rf_nrows( points ), 3 ) );
  PointLoop::InColumns in;
  PointLoop::OutColumns out;
  for ( int col = 0; col < 3; ++col )
  {
    if ( isList )
    {
      SET_VECTOR_ELT( result, col, Rf_allocVector( REALSXP, nRows ) );
      in[col] = REAL( VECTOR_ELT( points, col ) );
      out[col] = REAL( VECTOR_ELT( result, col ) );
    }
    else
    {
      in[col] = REAL( points ) + col * nRows;
      out[col] = REAL( result ) + col * nRows;
    }
  }

  const PointLoop loop( applied, useFallback ? &affineParts : nullptr );
  const size_t fallbacks = loop.Run( in, out, nRows, threads, progress );

  if ( fallbackAffine )
    Rf_setAttrib( result, Rf_install( "fallback" ), Rf_ScalarInteger( static_cast<int>( fallbacks ) ) );
  return result;
}

} // namespace vexar
