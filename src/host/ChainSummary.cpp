/*
 * Reports on a handle's chain to R. Describe fills parallel vectors and matrices with one row per
 * entry, using NA where an entry has no format, no grid or no bounded domain. AffineMatrix returns
 * the whole chain's affine matrix, or NULL when an entry is not affine. Both borrow the chain
 * through ChainHandle::Get, which refuses invalid handles with an R error.
 */
#include "host/ChainSummary.h"

#include "base/XformList.h"
#include "host/ChainHandle.h"

#include <string>

namespace vexar
{

SEXP
ChainSummary::Describe( SEXP handle, const bool grids )
{
  const vexa::XformList& chain = ChainHandle::Get( handle );
  const int n = static_cast<int>( chain.Size() );
  Rcpp::CharacterVector kind( n ), format( n );
  Rcpp::LogicalVector inverse( n ), affine( n );
  Rcpp::IntegerMatrix dims( n, 3 );
  Rcpp::NumericMatrix spacing( n, 3 ), domain( n, 6 );
  Rcpp::NumericVector detMin( n ), detMax( n );
  for ( int i = 0; i < n; ++i )
  {
    const vexa::XformListEntry& entry = chain[i];
    const vexa::Xform& xform = *entry.GetXform();
    // An empty format string becomes NA.
    const std::string fileFormat = xform.GetMetaInfo( "XFORM_FILE_FORMAT", "" );
    format[i] = fileFormat.empty() ? NA_STRING : Rf_mkChar( fileFormat.c_str() );
    inverse[i] = entry.IsInverse();
    affine[i] = entry.IsAffine();
    const vexa::Xform::Description description = xform.Describe( grids );
    kind[i] = description.m_Kind;
    for ( int axis = 0; axis < 3; ++axis )
    {
      // domain holds a from/to pair per axis in six columns, so with 0-based columns the y axis
      // fills columns 2 and 3.
      dims( i, axis ) = description.m_HasGrid ? description.m_GridDims[axis] : NA_INTEGER;
      spacing( i, axis ) = description.m_HasGrid ? description.m_GridSpacing[axis] : NA_REAL;
      domain( i, 2 * axis ) = description.m_Bounded ? description.m_DomainFrom[axis] : NA_REAL;
      domain( i, 2 * axis + 1 ) = description.m_Bounded ? description.m_DomainTo[axis] : NA_REAL;
    }
    // The determinant range is reported only when grids were asked for and the entry has a grid;
    // otherwise it is NA.
    detMin[i] = grids && description.m_HasGrid ? description.m_JacobianDeterminantMin : NA_REAL;
    detMax[i] = grids && description.m_HasGrid ? description.m_JacobianDeterminantMax : NA_REAL;
  }

  return Rcpp::List::create( Rcpp::Named( "kind" ) = kind, Rcpp::Named( "format" ) = format, Rcpp::Named( "inverse" ) = inverse,
                             Rcpp::Named( "affine" ) = affine, Rcpp::Named( "dims" ) = dims, Rcpp::Named( "spacing" ) = spacing,
                             Rcpp::Named( "domain" ) = domain, Rcpp::Named( "det_min" ) = detMin,
                             Rcpp::Named( "det_max" ) = detMax );
}

SEXP
ChainSummary::AffineMatrix( SEXP handle )
{
  vexa::AffineXform::MatrixType matrix;
  // A chain with a non-affine entry gives NULL rather than an error.
  if ( !ChainHandle::Get( handle ).GetAffineMatrix( matrix ) )
    return R_NilValue;
  Rcpp::NumericMatrix result( 4, 4 );
  for ( int r = 0; r < 4; ++r )
    for ( int c = 0; c < 4; ++c )
      result( r, c ) = matrix[c][r];
  return result;
}

} // namespace vexar
