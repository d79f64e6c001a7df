// vexar::RoutineGuard: runs the body of a .Call routine under Rcpp's standard
// wrapper pattern, so that no C++ exception and no R long jump crosses the
// other's frames.
//
// Run calls the body as it is: the package draws no random numbers, and
// saving and restoring R's random-number state would create .Random.seed in
// a session that has none (which parallel back ends such as future report as
// a misuse of random numbers). RunInRandomNumberScope calls it inside Rcpp's
// random-number scope, for the one routine whose contract has the scope.
// Every exception that
// leaves it is caught, and R is told only after all C++ frames of the body
// are gone: an interrupt (Rcpp::internal::InterruptedException, thrown by
// Rcpp::checkUserInterrupt) is handed back to R's interrupt handling, an R
// long jump caught by Rcpp::unwindProtect is resumed, and any other exception
// becomes an R condition raised with stop() in R's base environment: message
// = what(), classes c(<demangled class name>, "C++Error", "error",
// "condition"). A vexa::ExitException's condition (of any subclass) has the
// first class "vexa::ExitException", and also the element
// "reason": its Reason(), one line (a character(1) that may be empty but is
// never NULL). A vexa::ReadError's has its fields as well: "path" (the file
// that failed), "reached_from" (the file that named it, NA for none),
// "position" (NA for none), "why", and "index", the number (from 1) of the
// caller's link whose reading failed (an integer, NA when unknown).

#pragma once

#include "system/ExitException.h"

#include <Rcpp.h>

namespace vexar
{

class RoutineGuard
{
public:
  template<class TBody>
  static SEXP Run( TBody&& body )
  {
    // 0: the body returned; 1: interrupt; 2: condition to raise; 3: long jump to resume.
    int outcome = 0;
    SEXP condition = R_NilValue;
    int protects = 0;
    try
    {
      Rcpp::RObject result = body();
      return result;
    }
    catch ( Rcpp::internal::InterruptedException& )
    {
      outcome = 1;
    }
    catch ( Rcpp::LongjumpException& ex )
    {
      outcome = 3;
      condition = ex.token;
    }
    catch ( Rcpp::exception& ex )
    {
      outcome = 2;
      condition = PROTECT( rcpp_exception_to_r_condition( ex ) );
      ++protects;
    }
    catch ( vexa::ExitException& ex )
    {
      outcome = 2;
      condition = PROTECT( ExitExceptionCondition( ex ) );
      ++protects;
    }
    catch ( std::exception& ex )
    {
      outcome = 2;
      condition = PROTECT( exception_to_r_condition( ex ) );
      ++protects;
    }
    catch ( ... )
    {
      outcome = 2;
      condition = PROTECT( string_to_try_error( "c++ exception (unknown reason)" ) );
      ++protects;
    }

    if ( outcome == 1 )
      Rf_onintr();
    if ( outcome == 2 )
    {
      SEXP call = PROTECT( Rf_lang2( Rf_install( "stop" ), condition ) );
      ++protects;
      Rf_eval( call, R_BaseEnv );
    }
    if ( outcome == 3 )
      Rcpp::internal::resumeJump( condition );
    UNPROTECT( protects );
    return R_NilValue;
  }

  template<class TBody>
  static SEXP RunInRandomNumberScope( TBody&& body )
  {
    return Run(
      [&]() -> SEXP
      {
        // Created before the scope, so the result stays protected while the
        // scope's end writes the random-number state back.
        Rcpp::RObject result;
        {
          Rcpp::RNGScope randomNumberScope;
          result = body();
        }
        return result;
      } );
  }

private:
  // Rcpp's condition for the exception with the element "reason" and, for a
  // ReadError, its fields appended.
  static SEXP ExitExceptionCondition( const vexa::ExitException& ex );
};

} // namespace vexar
