/*
 * Maps the points of one file through a chain into another file, for R. Map builds a PointMapper
 * from R's scalars and opens the input and output as byte streams. It gives a PointFileMapper the
 * thread count and a progress callback measured against the input's size. The layout list then
 * picks the text path, through TextOptions, or the binary one. It returns the counts of points
 * read, left unmapped and given the affine fallback.
 */
#include "host/PointFileRoutine.h"

#include "host/ChainHandle.h"
#include "host/ProgressBar.h"
#include "io/PointFileMapper.h"

#include <chrono>
#include <string>
#include <vector>

namespace vexar
{

namespace
{

// The text layout from the R list.
vexa::PointTextFormat::Options
TextOptions( const Rcpp::List& layout )
{
  vexa::PointTextFormat::Options options;
  const std::string sep = Rcpp::as<std::string>( layout["sep"] );
  if ( sep.size() > 1 )
    Rcpp::stop( "the separator must be one character" );
  // An empty separator becomes 0; more than one character stops the call.
  options.m_Separator = sep.empty() ? 0 : sep[0];
  const int header = Rcpp::as<Rcpp::LogicalVector>( layout["header"] )[0];
  // An NA header becomes -1, TRUE 1 and FALSE 0.
  options.m_Header = ( header == NA_LOGICAL ) ? -1 : ( header ? 1 : 0 );
  const SEXP columns = layout["columns"];
  // Character columns are names; numbers are positions, truncated to whole values; NULL sets
  // neither.
  if ( TYPEOF( columns ) == STRSXP )
    options.m_ColumnNames = Rcpp::as<std::vector<std::string>>( columns );
  else if ( columns != R_NilValue )
    for ( const double position : Rcpp::as<std::vector<double>>( columns ) )
      options.m_ColumnPositions.push_back( static_cast<size_t>( position ) );
  options.m_Na = Rcpp::as<std::string>( layout["na"] );
  return options;
}

} // namespace

SEXP
PointFileRoutine::Map( SEXP handle, SEXP input, SEXP output, SEXP accuracy, SEXP affineOnly, SEXP fallbackAffine, SEXP threads,
                       SEXP progress, SEXP layoutSEXP )
{
  const vexa::XformList& chain = ChainHandle::Get( handle );
  const Rcpp::List layout( layoutSEXP );
  const int nThreads = Rcpp::as<int>( threads );
  const vexa::PointMapper mapper( chain, Rcpp::as<double>( accuracy ), Rcpp::as<bool>( affineOnly ),
                                  Rcpp::as<bool>( fallbackAffine ), R_NaReal );

  vexa::ByteSource source( Rcpp::as<std::string>( input ) );
  vexa::ByteSink sink( Rcpp::as<std::string>( output ) );

  ProgressBar bar( static_cast<double>( source.Size() ), Rcpp::as<bool>( progress ) && source.Size() > 0 );
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // An NA thread count is passed on as 0.
  const vexa::PointFileMapper fileMapper( mapper, nThreads == NA_INTEGER ? 0 : nThreads,
                                          [&bar, start]( const uint64_t done, uint64_t )
                                          {
                                            bar.Update(
                                              static_cast<double>( done ),
                                              std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count() );
                                          } );

  const std::string binary = Rcpp::as<std::string>( layout["binary"] );
  vexa::PointFileMapper::Result result;
  // An empty "binary" entry means a text file; any other value means binary, of floats only for
  // "float".
  if ( binary.empty() )
    result = fileMapper.MapText( source, sink, TextOptions( layout ) );
  else
  {
    vexa::PointFileMapper::BinaryLayout binaryLayout;
    binaryLayout.m_Float = binary == "float";
    binaryLayout.m_Offset = static_cast<uint64_t>( Rcpp::as<double>( layout["offset"] ) );
    const double count = Rcpp::as<double>( layout["count"] );
    // ISNAN catches both NA and NaN, which become -1.
    binaryLayout.m_Count = ISNAN( count ) ? -1 : static_cast<int64_t>( count );
    result = fileMapper.MapBinary( source, sink, binaryLayout );
  }
  bar.Done();

  // The counts go back as doubles, so they stay exact beyond R's integer range.
  Rcpp::NumericVector counts =
    Rcpp::NumericVector::create( Rcpp::Named( "points" ) = static_cast<double>( result.m_Points ),
                                 Rcpp::Named( "unmapped" ) = static_cast<double>( result.m_Counts.m_Unmapped ),
                                 Rcpp::Named( "fallback" ) = static_cast<double>( result.m_Counts.m_Fallbacks ) );
  return counts;
}

} // namespace vexar
