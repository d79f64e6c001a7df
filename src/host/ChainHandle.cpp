/*
 * Keeps transformation chains in R as tagged external pointers. Read builds a chain from file
 * links. Wrap gives a chain to a pointer whose finalizer deletes it. Get checks the tag and
 * address before lending the chain back. Map checks the point object, exposes its three columns as
 * raw pointers and runs the point loop into a result of the same shape. The tag symbol marks these
 * pointers, so Get refuses any other external pointer.
 */
#include "host/ChainHandle.h"

#include "host/PointLoop.h"
#include "io/XformListIO.h"
#include "system/ReadThreads.h"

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
  // R interns symbols, so the same name always gives the same symbol; Get can therefore compare
  // tags by pointer, and the static keeps the lookup to one call.
  static SEXP tag = Rf_install( "vexar_xform_chain" );
  return tag;
}

void
DeleteChain( SEXP handle )
{
  // The address is nulled after deletion, so a later Get on this handle refuses it instead of
  // reading freed memory.
  delete static_cast<vexa::XformList*>( R_ExternalPtrAddr( handle ) );
  R_ClearExternalPtr( handle );
}

} // namespace

SEXP
ChainHandle::Read( SEXP paths, SEXP inverse, const int threads )
{
  const Rcpp::CharacterVector names( paths );
  const Rcpp::LogicalVector inverted( inverse );
  if ( inverted.size() != names.size() )
    Rcpp::stop( "'inverse' must have one element per path" );
  std::vector<vexa::XformListIO::Link> links;
  for ( R_xlen_t i = 0; i < names.size(); ++i )
  {
    if ( inverted[i] == NA_LOGICAL )
      Rcpp::stop( "'inverse' must not hold NA" );
    links.push_back( vexa::XformListIO::Link{ std::string( names[i] ), inverted[i] != 0 } );
  }

  // The spaces each file records, in the direction it is applied, and the
  // number of transformations it holds.
  std::vector<std::string> from, to;
  std::vector<int> counts;
  const vexa::ReadThreads readThreads( threads );
  // The callback gets each file's own entries; from, to and counts gain one element per call, and
  // each call becomes one row of spaces.
  std::unique_ptr<vexa::XformList> chain(
    new vexa::XformList( vexa::XformListIO::MakeFromLinks( links,
                                                           [&from, &to, &counts]( size_t, const vexa::XformList& entries )
                                                           {
                                                             from.push_back( entries.GetFixedImagePath() );
                                                             to.push_back( entries.GetMovingImagePath() );
                                                             counts.push_back( static_cast<int>( entries.Size() ) );
                                                           } ) ) );

  // A file that records no space gives an empty path, which becomes NA below.
  Rcpp::CharacterMatrix spaces( static_cast<int>( from.size() ), 2 );
  for ( size_t i = 0; i < from.size(); ++i )
  {
    spaces( i, 0 ) = from[i].empty() ? NA_STRING : Rf_mkCharCE( from[i].c_str(), CE_NATIVE );
    spaces( i, 1 ) = to[i].empty() ? NA_STRING : Rf_mkCharCE( to[i].c_str(), CE_NATIVE );
  }

  // PROTECT keeps the handle alive while the attribute calls allocate the symbols and the integer
  // vector.
  SEXP handle = PROTECT( Wrap( std::move( chain ) ) );
  Rf_setAttrib( handle, Rf_install( "spaces" ), spaces );
  Rf_setAttrib( handle, Rf_install( "counts" ), Rcpp::IntegerVector( counts.begin(), counts.end() ) );
  UNPROTECT( 1 );
  return handle;
}

SEXP
ChainHandle::Wrap( std::unique_ptr<vexa::XformList> chain )
{
  // The chain is released from the unique_ptr only once the finalizer is registered; from then on
  // the finalizer alone deletes it, also when R exits (onexit TRUE).
  SEXP handle = PROTECT( R_MakeExternalPtr( chain.get(), HandleTag(), R_NilValue ) );
  R_RegisterCFinalizerEx( handle, DeleteChain, TRUE );
  chain.release();
  UNPROTECT( 1 );
  return handle;
}

const vexa::XformList&
ChainHandle::Get( SEXP handle )
{
  // Comparing the tag rejects external pointers that were made for other purposes.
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
  // Only an unclassed list takes this path. A data frame has a class, so it falls through to the
  // matrix test and is refused there; its columns must come as a plain list.
  if ( TYPEOF( points ) == VECSXP && !OBJECT( points ) )
  {
    if ( Rf_xlength( points ) != 3 )
      Rcpp::stop( "a list of points must hold 3 columns (x, y, z), but holds " + std::to_string( Rf_xlength( points ) ) );
    for ( int col = 0; col < 3; ++col )
    {
      SEXP column = VECTOR_ELT( points, col );
      // Each column's length is compared with the first column's, so all three agree.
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

  // R_NaReal is what failed rows receive.
  const vexa::PointMapper mapper( chain, accuracy, affineOnly, fallbackAffine, R_NaReal );

  // The result has the input's form: a matrix, or a list of three columns.
  // Every element is written by the loop, so it is not zero-filled.
  const bool isList = TYPEOF( points ) == VECSXP;
  const R_xlen_t nRows = isList ? Rf_xlength( VECTOR_ELT( points, 0 ) ) : Rf_nrows( points );
  // For a list, the three column vectors are allocated below and stored in the shielded result,
  // which keeps them from being collected.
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
      // A matrix is stored column-major, so column col starts col * nRows doubles in; with 100
      // rows, z starts at offset 200.
      in[col] = REAL( points ) + col * nRows;
      out[col] = REAL( result ) + col * nRows;
    }
  }

  const PointLoop loop( mapper );
  // The returned count is the number of rows that were mapped through the affine parts.
  const size_t fallbacks = loop.Run( in, out, nRows, threads, progress );

  // The attribute is set whenever the fallback was asked for, even when the count is zero.
  if ( fallbackAffine )
    Rf_setAttrib( result, Rf_install( "fallback" ), Rf_ScalarInteger( static_cast<int>( fallbacks ) ) );
  return result;
}

} // namespace vexar
