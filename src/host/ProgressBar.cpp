#include "host/ProgressBar.h"

#include <cli/progress.h>

namespace vexar
{

namespace
{

bool
EvaluatesTrue( const char* code )
{
  const Rcpp::LogicalVector value =
    Rcpp::Function( "eval", R_BaseEnv )( Rcpp::Function( "str2lang", R_BaseEnv )( code ), R_BaseEnv );
  return value.size() == 1 && value[0] == TRUE;
}

} // namespace

ProgressBar::ProgressBar( const double total, const bool requested )
  : m_Total( total ),
    m_Enabled( requested && EvaluatesTrue( "interactive() && requireNamespace(\"cli\", quietly = TRUE)" ) )
{
}

void
ProgressBar::Update( const double done, const double elapsedSeconds )
{
  if ( !this->m_Enabled )
    return;

  if ( this->m_Bar.isNULL() )
  {
    if ( elapsedSeconds < 0.5 || done <= 0 || elapsedSeconds * this->m_Total / done < 2 )
      return;
    Rcpp::List config = Rcpp::List::create( Rcpp::Named( "name" ) = "Mapping points", Rcpp::Named( "show_after" ) = 0.0 );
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
  Rcpp::unwindProtect(
    [&]
    {
      cli_progress_done( bar );
      return R_NilValue;
    } );
}

} // namespace vexar
