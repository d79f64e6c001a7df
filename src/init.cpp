// Registration of the module's one routine and its .Call wrapper. R looks for
// a package's compiled sources at the top of src/, so the entry point sits
// here; the rest of the R glue is in src/host.
//
// The wrapper follows Rcpp's standard pattern: the random-number scope, the
// standard argument conversions, and BEGIN_RCPP/END_RCPP, which turn every
// C++ exception into an R condition whose class vector starts with the
// exception's demangled class name (so "vexa::ExitException", "C++Error",
// "error", "condition") and whose message is what().

#include "host/streamxform.h"

#include <R_ext/Rdynload.h>

extern "C" SEXP
_vexar_streamxform( SEXP pointsSEXP, SEXP xformArgsSEXP, SEXP accuracySEXP, SEXP affineOnlySEXP )
{
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type points( pointsSEXP );
  Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type xformArgs( xformArgsSEXP );
  Rcpp::traits::input_parameter<double>::type accuracy( accuracySEXP );
  Rcpp::traits::input_parameter<bool>::type affineOnly( affineOnlySEXP );
  rcpp_result_gen = Rcpp::wrap( streamxform( points, xformArgs, accuracy, affineOnly ) );
  return rcpp_result_gen;
  END_RCPP
}

static const R_CallMethodDef CallEntries[] = {
  { "_vexar_streamxform", (DL_FUNC)&_vexar_streamxform, 4 },
  { NULL, NULL, 0 }
};

extern "C" void
R_init_vexar( DllInfo* dll )
{
  R_registerRoutines( dll, NULL, CallEntries, NULL, NULL );
  R_useDynamicSymbols( dll, FALSE );
}
