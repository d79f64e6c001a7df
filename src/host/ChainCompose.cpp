/*
 * Makes a new chain handle from entries of chains that other handles hold. Compose checks each row
 * of its parallel argument vectors and takes the named entry through TakeEntry: shared, reduced to
 * its affine part or flipped as asked. Consecutive rows with the same positive group gather into a
 * run, and Collapse turns that run into one forward affine entry. Other rows are appended as they
 * are. The returned handle owns the finished chain.
 */
#include "host/ChainCompose.h"

#include "base/AffineXform.h"
#include "base/XformList.h"
#include "host/ChainHandle.h"

#include <memory>
#include <string>
#include <vector>

namespace vexar
{

namespace
{

// The entry as the new chain takes it: shared, its affine part, and flipped.
vexa::XformListEntry::SmartConstPtr
TakeEntry( const vexa::XformList& chain, const size_t i, const bool flip, const bool affine )
{
  // The affine reduction comes before the flip. The flipped entry is built anew by the
  // constructor, which derives the exact inverse or prepares the numeric one for the new
  // direction.
  vexa::XformListEntry::SmartConstPtr entry = chain.GetEntry( i );
  if ( affine )
    entry = entry->CopyAsAffine();
  if ( flip )
    entry = vexa::XformListEntry::SmartConstPtr(
      new vexa::XformListEntry( entry->GetXform(), !entry->IsInverse(), entry->GetGlobalScale() ) );
  return entry;
}

// One forward affine entry for the product of the affine entries of part;
// it records the spaces of the part's two ends.
vexa::XformListEntry::SmartConstPtr
Collapse( const vexa::XformList& part, const int group )
{
  vexa::AffineXform::MatrixType matrix;
  // Fails when an entry of the run is neither affine nor reduced to its affine part.
  if ( !part.GetAffineMatrix( matrix ) )
    Rcpp::stop( "group " + std::to_string( group ) + " holds a transformation that is not affine" );
  std::unique_ptr<vexa::AffineXform> product( new vexa::AffineXform( matrix ) );
  // The run is never empty here, because the do loop adds at least one entry, so its front and
  // back exist.
  const std::string fixed = part.GetFixedImagePath(), moving = part.GetMovingImagePath();
  if ( !fixed.empty() )
    product->SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", fixed );
  if ( !moving.empty() )
    product->SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", moving );
  // Until this release the unique_ptr owns the product; after it, the shared pointer does.
  const vexa::Xform::SmartConstPtr xform( product.release() );
  return vexa::XformListEntry::SmartConstPtr( new vexa::XformListEntry( xform ) );
}

} // namespace

SEXP
ChainCompose::Compose( SEXP handles, SEXP part, SEXP entry, SEXP flip, SEXP affine, SEXP group )
{
  if ( TYPEOF( handles ) != VECSXP )
    Rcpp::stop( "'handles' must be a list of transformation handles" );
  std::vector<const vexa::XformList*> chains;
  for ( R_xlen_t i = 0; i < Rf_xlength( handles ); ++i )
    chains.push_back( &ChainHandle::Get( VECTOR_ELT( handles, i ) ) );

  const Rcpp::IntegerVector parts( part ), entries( entry ), groups( group );
  const Rcpp::LogicalVector flips( flip ), affines( affine );
  const R_xlen_t n = parts.size();
  if ( entries.size() != n || flips.size() != n || affines.size() != n || groups.size() != n )
    Rcpp::stop( "'part', 'entry', 'flip', 'affine' and 'group' must have one element per entry" );

  std::unique_ptr<vexa::XformList> chain( new vexa::XformList );
  // i advances only inside the do loop, and each pass takes one whole group run or one ungrouped
  // entry.
  for ( R_xlen_t i = 0; i < n; )
  {
    // The entries of one group, or one entry.
    const int g = groups[i];
    vexa::XformList run;
    do
    {
      const int p = parts[i], e = entries[i];
      if ( p == NA_INTEGER || p < 1 || static_cast<size_t>( p ) > chains.size() )
        Rcpp::stop( "entry " + std::to_string( i + 1 ) + " names no handle of the list" );
      const vexa::XformList& source = *chains[p - 1];
      if ( e == NA_INTEGER || e < 1 || static_cast<size_t>( e ) > source.Size() )
        Rcpp::stop( "entry " + std::to_string( i + 1 ) + " names no entry of handle " + std::to_string( p ) );
      if ( flips[i] == NA_LOGICAL || affines[i] == NA_LOGICAL || g == NA_INTEGER )
        Rcpp::stop( "'flip', 'affine' and 'group' must not hold NA" );
      run.AddEntry( TakeEntry( source, static_cast<size_t>( e - 1 ), flips[i] != 0, affines[i] != 0 ) );
      ++i;
    } while ( g > 0 && i < n && groups[i] == g );

    // For example, groups (0, 2, 2, 0) give three entries: the first, the product of the second
    // and third, and the fourth. Two runs of group 2 that another group separates collapse
    // separately.
    if ( g > 0 )
      chain->AddEntry( Collapse( run, g ) );
    else
      chain->Append( run );
  }
  return ChainHandle::Wrap( std::move( chain ) );
}

} // namespace vexar
