/*
 * Builds the R condition for a vexa::ExitException. It copies Rcpp's condition for the exception
 * into a longer named list, appends the exception's own fields and renames the first class. Each
 * added value is protected as soon as it is made, and the count is released at the end.
 */
#include "host/RoutineGuard.h"

#include "io/files/ReadError.h"

#include <string>
#include <utility>
#include <vector>

namespace vexar
{

namespace
{

// A character(1) of text in the session's native encoding, up to a first NUL
// (a hostile file may put one into a message), NA for empty text when
// emptyIsNA; trailing newlines dropped.
SEXP
Text( std::string text, const bool emptyIsNA )
{
  // Trailing newlines go first, so text made only of newlines counts as empty for the NA rule.
  while ( !text.empty() && text.back() == '\n' )
    text.pop_back();
  if ( emptyIsNA && text.empty() )
    return Rf_ScalarString( NA_STRING );
  return Rf_ScalarString( Rf_mkCharCE( text.c_str(), CE_NATIVE ) );
}

} // namespace

SEXP
RoutineGuard::ExitExceptionCondition( const vexa::ExitException& ex )
{
  std::vector<std::pair<const char*, SEXP>> fields;
  int protects = 0;
  const auto add = [&]( const char* name, SEXP value )
  {
    fields.emplace_back( name, PROTECT( value ) );
    ++protects;
  };
  add( "reason", Text( ex.Reason(), false ) );
  if ( const vexa::ReadError* read = dynamic_cast<const vexa::ReadError*>( &ex ) )
  {
    add( "path", Text( read->Path(), false ) );
    add( "reached_from", Text( read->ReachedFrom(), true ) );
    add( "position", Text( read->Position(), true ) );
    add( "why", Text( read->Why(), false ) );
    // A link of zero means unknown and becomes NA_integer_.
    add( "index", Rf_ScalarInteger( read->Link() ? static_cast<int>( read->Link() ) : NA_INTEGER ) );
  }

  SEXP base = PROTECT( exception_to_r_condition( ex ) );
  const R_xlen_t n = Rf_xlength( base );
  const R_xlen_t total = n + static_cast<R_xlen_t>( fields.size() );
  SEXP condition = PROTECT( Rf_allocVector( VECSXP, total ) );
  SEXP names = PROTECT( Rf_allocVector( STRSXP, total ) );
  SEXP baseNames = Rf_getAttrib( base, R_NamesSymbol );
  for ( R_xlen_t i = 0; i < n; ++i )
  {
    SET_VECTOR_ELT( condition, i, VECTOR_ELT( base, i ) );
    SET_STRING_ELT( names, i, STRING_ELT( baseNames, i ) );
  }
  for ( size_t i = 0; i < fields.size(); ++i )
  {
    SET_VECTOR_ELT( condition, n + static_cast<R_xlen_t>( i ), fields[i].second );
    SET_STRING_ELT( names, n + static_cast<R_xlen_t>( i ), Rf_mkChar( fields[i].first ) );
  }
  Rf_setAttrib( condition, R_NamesSymbol, names );
  // Every ExitException, a ReadError too, is the routines' "vexa::ExitException".
  SEXP classes = PROTECT( Rf_duplicate( Rf_getAttrib( base, R_ClassSymbol ) ) );
  SET_STRING_ELT( classes, 0, Rf_mkChar( "vexa::ExitException" ) );
  Rf_setAttrib( condition, R_ClassSymbol, classes );
  // Four for base, condition, names and classes, plus one per added field.
  UNPROTECT( 4 + protects );
  return condition;
}

} // namespace vexar
