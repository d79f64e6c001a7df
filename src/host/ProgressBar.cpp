/*
 * Shows a cli progress bar for a long call. The constructor decides once whether a bar may appear
 * at all (it was asked for and cli loads) and reads cli's show-after delay. Update makes the bar
 * lazily from the projected duration, then only advances it when cli signals a tick. Done sets the
 * bar to the total and closes it. Each cli call runs under Rcpp::unwindProtect, so an R error
 * becomes a C++ exception.
 */
#include "host/ProgressBar.h"

#include <cli/progress.h>

#include <algorithm>

namespace vexar
{

namespace
{

bool
EvaluatesTrue( const char* code )
{
  const Rcpp::LogicalVector value =
    Rcpp::Function( "eval", R_BaseEnv )( Rcpp::Function( "str2lang", R_BaseEnv )( code ), R_BaseEnv );
  // Only a single TRUE counts: NA, FALSE or a longer result leave the bar disabled.
  return value.size() == 1 && value[0] == TRUE;
}

} // namespace

ProgressBar::ProgressBar( const double total, const bool requested )
  : m_Total( total ),
    m_Enabled( requested && EvaluatesTrue( "requireNamespace(\"cli\", quietly = TRUE)" ) )
{
  if ( this->m_Enabled )
  {
    // A value that is not a single number leaves the default.
    const Rcpp::RObject showAfter = Rcpp::Function( "getOption", R_BaseEnv )( "cli.progress_show_after", 2.0 );
    if ( ( TYPEOF( showAfter ) == REALSXP || TYPEOF( showAfter ) == INTSXP ) && Rf_xlength( showAfter ) == 1 &&
         !ISNAN( Rf_asReal( showAfter ) ) )
      this->m_ShowAfter = std::max( 0.0, Rf_asReal( showAfter ) );
  }
}

void
ProgressBar::Update( const double done, const double elapsedSeconds )
{
  if ( !this->m_Enabled )
    return;

  if ( this->m_Bar.isNULL() )
  {
    // A bar needs half a second or the delay, whichever is shorter, and a projected duration
    // (elapsed times total over done) of at least the delay. For example, 0.6 s for a quarter of
    // the points projects 2.4 s, which passes the default 2.
    if ( elapsedSeconds < std::min( 0.5, this->m_ShowAfter ) || done <= 0 ||
         elapsedSeconds * this->m_Total / done < this->m_ShowAfter )
      return;
    Rcpp::List config = Rcpp::List::create( Rcpp::Named( "name" ) = "Mapping points" );
    const double total = this->m_Total;
    this->m_Bar = Rcpp::unwindProtect(
      [&]
      {
        SEXP bar = PROTECT( cli_progress_bar( total, config ) );
        cli_progress_set( bar, done );
        UNPROTECT( 1 );
        return bar;
      } );
  }
  else if ( CLI_SHOULD_TICK )
  {
    SEXP bar = this->m_Bar;
    Rcpp::unwindProtect(
      [&]
      {
        cli_progress_set( bar, done );
        return R_NilValue;
      } );
  }
}

void
ProgressBar::Done()
{
  if ( this->m_Bar.isNULL() )
    return;
  SEXP bar = this->m_Bar;
  this->m_Bar = R_NilValue;
  const double total = this->m_Total;
  Rcpp::unwindProtect(
    [&]
    {
      // Complete, so that a log (where cli writes lines) ends with the whole count.
      cli_progress_set( bar, total );
      cli_progress_done( bar );
      return R_NilValue;
    } );
}

} // namespace vexar
