#include "host/RoutineGuard.h"

#include <string>

namespace vexar
{

SEXP
RoutineGuard::ExitExceptionCondition( const vexa::ExitException& ex )
{
  SEXP base = PROTECT( exception_to_r_condition( ex ) );
  const R_xlen_t n = Rf_xlength( base );
  SEXP condition = PROTECT( Rf_allocVector( VECSXP, n + 1 ) );
  SEXP names = PROTECT( Rf_allocVector( STRSXP, n + 1 ) );
  SEXP baseNames = Rf_getAttrib( base, R_NamesSymbol );
  for ( R_xlen_t i = 0; i < n; ++i )
  {
    SET_VECTOR_ELT( condition, i, VECTOR_ELT( base, i ) );
    SET_STRING_ELT( names, i, STRING_ELT( baseNames, i ) );
  }
  // Lines separated, not ended, by newlines; file names in the text are in
  // the session's native encoding. Built up to a first NUL, if a hostile file
  // put one into a message, rather than raising an R error from here.
  std::string reason = ex.Reason();
  while ( !reason.empty() && reason.back() == '\n' )
    reason.pop_back();
  SET_VECTOR_ELT( condition, n, Rf_ScalarString( Rf_mkCharCE( reason.c_str(), CE_NATIVE ) ) );
  SET_STRING_ELT( names, n, Rf_mkChar( "reason" ) );
  Rf_setAttrib( condition, R_NamesSymbol, names );
  Rf_setAttrib( condition, R_ClassSymbol, Rf_getAttrib( base, R_ClassSymbol ) );
  UNPROTECT( 3 );
  return condition;
}

} // namespace vexar
