// Registration of the module's routines and their .Call wrappers. R looks for
// a package's compiled sources at the top of src/, so the entry point sits
// here; the rest of the R glue is in src/host.
//
// Each wrapper runs its body under RoutineGuard (Rcpp's standard pattern:
// every C++ exception turned into an R condition
// whose class vector starts with the exception's demangled class name, so
// "vexa::ExitException", "C++Error", "error", "condition", and whose message
// is what(); an ExitException's condition also carries its "reason").
// Arguments are converted with Rcpp's standard conversions. Only
// _vexar_streamxform runs in Rcpp's random-number scope, as its contract
// says; the others leave R's random-number state alone (no .Random.seed
// appears), since nothing here draws random numbers.
//
//   _vexar_streamxform(points, xformArgs, accuracy, affineOnly): reads the
//     chain and maps the points, in one call.
//   _vexar_read_xforms(paths, inverse, threads): reads the chain once, from
//     a character vector of paths and a logical vector of their inversion
//     flags, parsing large arrays of numbers on threads threads (NA or 0:
//     all); returns a handle.
//   _vexar_read_xforms_recording(paths, inverse, embed, threads): reads the
//     chain once, recording the files it opened (host/ChainTravel); returns
//     a handle.
//   _vexar_rebuild_xforms(paths, inverse, trail, root): builds a recorded
//     chain again from its files' bytes or paths; returns a handle.
//   _vexar_map_points(handle, points, accuracy, affineOnly, fallbackAffine,
//     threads, progress): maps a double matrix with 3 columns, or a list of
//     3 double columns, through a handle's chain; threads NA or 0 means the
//     default count.
//   _vexar_jacobian(handle, points, accuracy, affineOnly, fallbackAffine,
//     threads, progress, determinants): the n x 3 x 3 array of the chain's
//     Jacobian matrices at the rows of a double matrix with 3 columns, or
//     with determinants TRUE the vector of their n determinants
//     (host/JacobianLoop).
//   _vexar_write_xforms(handle, path, format): writes a handle's chain to a
//     file in a format by name (io/XformWriter); returns NULL.
//   _vexar_compose_xforms(handles, part, entry, flip, affine, group): a new
//     chain of entries of the handles' chains (host/ChainCompose); returns a
//     handle.
//   _vexar_describe_xforms(handle, grids): per entry of a handle's chain,
//     its kind, format, direction, grid and determinant range
//     (host/ChainSummary).
//   _vexar_affine_matrix(handle): the 4 x 4 matrix of an all-affine chain
//     for column vectors, or NULL.
//   _vexar_write_field(handle, path, format, size, origin, spacing,
//     direction, single, accuracy, threads, progress): samples a handle's
//     chain on a grid into a displacement field (host/FieldSampleLoop; the
//     direction a 3 x 3 double matrix, a column per grid axis) on the grid
//     as the image format by name stores it, and writes it; returns the
//     number of grid points the chain could not map (a double).
//   _vexar_image_grid(path): the grid of an image file from its header
//     (host/FieldSampleLoop): list(origin, spacing, size, direction).
//   _vexar_map_file(handle, input, output, accuracy, affineOnly,
//     fallbackAffine, threads, progress, layout): maps a file of points into
//     another file (host/PointFileRoutine); returns c(points, unmapped, fallback).

#include "host/ChainCompose.h"
#include "host/ChainHandle.h"
#include "host/ChainSummary.h"
#include "host/ChainTravel.h"
#include "host/FieldSampleLoop.h"
#include "host/JacobianLoop.h"
#include "host/PointFileRoutine.h"
#include "host/RoutineGuard.h"
#include "host/streamxform.h"
#include "io/XformWriter.h"

#include <R_ext/Rdynload.h>

extern "C" SEXP
_vexar_streamxform( SEXP pointsSEXP, SEXP xformArgsSEXP, SEXP accuracySEXP, SEXP affineOnlySEXP )
{
  return vexar::RoutineGuard::RunInRandomNumberScope(
    [&]() -> SEXP
    {
      Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type points( pointsSEXP );
      Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type xformArgs( xformArgsSEXP );
      Rcpp::traits::input_parameter<double>::type accuracy( accuracySEXP );
      Rcpp::traits::input_parameter<bool>::type affineOnly( affineOnlySEXP );
      return Rcpp::wrap( streamxform( points, xformArgs, accuracy, affineOnly ) );
    } );
}

extern "C" SEXP
_vexar_read_xforms( SEXP pathsSEXP, SEXP inverseSEXP, SEXP threadsSEXP )
{
  return vexar::RoutineGuard::Run( [&]() -> SEXP
                                   { return vexar::ChainHandle::Read( pathsSEXP, inverseSEXP, Rcpp::as<int>( threadsSEXP ) ); } );
}

extern "C" SEXP
_vexar_read_xforms_recording( SEXP pathsSEXP, SEXP inverseSEXP, SEXP embedSEXP, SEXP threadsSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    {
      return vexar::ChainTravel::ReadRecording( pathsSEXP, inverseSEXP, Rcpp::as<bool>( embedSEXP ),
                                                Rcpp::as<int>( threadsSEXP ) );
    } );
}

extern "C" SEXP
_vexar_rebuild_xforms( SEXP pathsSEXP, SEXP inverseSEXP, SEXP trailSEXP, SEXP rootSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    { return vexar::ChainTravel::Rebuild( pathsSEXP, inverseSEXP, trailSEXP, Rcpp::as<std::string>( rootSEXP ) ); } );
}

// The routines' thread count: NA or 0 (both the default count, 0) or a
// positive number.
static int
ThreadsArgument( SEXP threadsSEXP )
{
  const int threads = Rcpp::as<int>( threadsSEXP );
  if ( threads != NA_INTEGER && threads < 0 )
    Rcpp::stop( "threads must be NA, 0 or a positive number, not " + std::to_string( threads ) );
  return threads == NA_INTEGER ? 0 : threads;
}

extern "C" SEXP
_vexar_map_points( SEXP handleSEXP, SEXP pointsSEXP, SEXP accuracySEXP, SEXP affineOnlySEXP, SEXP fallbackAffineSEXP,
                   SEXP threadsSEXP, SEXP progressSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    {
      const vexa::XformList& chain = vexar::ChainHandle::Get( handleSEXP );
      const double accuracy = Rcpp::as<double>( accuracySEXP );
      const bool affineOnly = Rcpp::as<bool>( affineOnlySEXP );
      const bool fallbackAffine = Rcpp::as<bool>( fallbackAffineSEXP );
      const bool progress = Rcpp::as<bool>( progressSEXP );
      return vexar::ChainHandle::Map( chain, pointsSEXP, accuracy, affineOnly, fallbackAffine, ThreadsArgument( threadsSEXP ),
                                      progress );
    } );
}

extern "C" SEXP
_vexar_jacobian( SEXP handleSEXP, SEXP pointsSEXP, SEXP accuracySEXP, SEXP affineOnlySEXP, SEXP fallbackAffineSEXP,
                 SEXP threadsSEXP, SEXP progressSEXP, SEXP determinantsSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    {
      const vexa::XformList& chain = vexar::ChainHandle::Get( handleSEXP );
      return vexar::JacobianLoop::Compute( chain, pointsSEXP, Rcpp::as<double>( accuracySEXP ), Rcpp::as<bool>( affineOnlySEXP ),
                                           Rcpp::as<bool>( fallbackAffineSEXP ), ThreadsArgument( threadsSEXP ),
                                           Rcpp::as<bool>( progressSEXP ), Rcpp::as<bool>( determinantsSEXP ) );
    } );
}

extern "C" SEXP
_vexar_write_xforms( SEXP handleSEXP, SEXP pathSEXP, SEXP formatSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    {
      const vexa::XformList& chain = vexar::ChainHandle::Get( handleSEXP );
      vexa::XformWriter::Find( Rcpp::as<std::string>( formatSEXP ) ).Write( chain, Rcpp::as<std::string>( pathSEXP ) );
      return R_NilValue;
    } );
}

extern "C" SEXP
_vexar_compose_xforms( SEXP handlesSEXP, SEXP partSEXP, SEXP entrySEXP, SEXP flipSEXP, SEXP affineSEXP, SEXP groupSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP { return vexar::ChainCompose::Compose( handlesSEXP, partSEXP, entrySEXP, flipSEXP, affineSEXP, groupSEXP ); } );
}

extern "C" SEXP
_vexar_describe_xforms( SEXP handleSEXP, SEXP gridsSEXP )
{
  return vexar::RoutineGuard::Run( [&]() -> SEXP
                                   { return vexar::ChainSummary::Describe( handleSEXP, Rcpp::as<bool>( gridsSEXP ) ); } );
}

extern "C" SEXP
_vexar_affine_matrix( SEXP handleSEXP )
{
  return vexar::RoutineGuard::Run( [&]() -> SEXP { return vexar::ChainSummary::AffineMatrix( handleSEXP ); } );
}

extern "C" SEXP
_vexar_write_field( SEXP handleSEXP, SEXP pathSEXP, SEXP formatSEXP, SEXP sizeSEXP, SEXP originSEXP, SEXP spacingSEXP,
                    SEXP directionSEXP, SEXP singleSEXP, SEXP accuracySEXP, SEXP threadsSEXP, SEXP progressSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    {
      return vexar::FieldSampleLoop::WriteField( vexar::ChainHandle::Get( handleSEXP ), Rcpp::as<std::string>( pathSEXP ),
                                                 Rcpp::as<std::string>( formatSEXP ), sizeSEXP, originSEXP, spacingSEXP,
                                                 directionSEXP, Rcpp::as<bool>( singleSEXP ), Rcpp::as<double>( accuracySEXP ),
                                                 ThreadsArgument( threadsSEXP ), Rcpp::as<bool>( progressSEXP ) );
    } );
}

extern "C" SEXP
_vexar_image_grid( SEXP pathSEXP )
{
  return vexar::RoutineGuard::Run( [&]() -> SEXP
                                   { return vexar::FieldSampleLoop::GridOfImage( Rcpp::as<std::string>( pathSEXP ) ); } );
}

extern "C" SEXP
_vexar_map_file( SEXP handleSEXP, SEXP inputSEXP, SEXP outputSEXP, SEXP accuracySEXP, SEXP affineOnlySEXP,
                 SEXP fallbackAffineSEXP, SEXP threadsSEXP, SEXP progressSEXP, SEXP layoutSEXP )
{
  return vexar::RoutineGuard::Run(
    [&]() -> SEXP
    {
      return vexar::PointFileRoutine::Map( handleSEXP, inputSEXP, outputSEXP, accuracySEXP, affineOnlySEXP, fallbackAffineSEXP,
                                           threadsSEXP, progressSEXP, layoutSEXP );
    } );
}

static const R_CallMethodDef CallEntries[] = { { "_vexar_streamxform", (DL_FUNC)&_vexar_streamxform, 4 },
                                               { "_vexar_read_xforms", (DL_FUNC)&_vexar_read_xforms, 3 },
                                               { "_vexar_read_xforms_recording", (DL_FUNC)&_vexar_read_xforms_recording, 4 },
                                               { "_vexar_rebuild_xforms", (DL_FUNC)&_vexar_rebuild_xforms, 4 },
                                               { "_vexar_map_points", (DL_FUNC)&_vexar_map_points, 7 },
                                               { "_vexar_map_file", (DL_FUNC)&_vexar_map_file, 9 },
                                               { "_vexar_jacobian", (DL_FUNC)&_vexar_jacobian, 8 },
                                               { "_vexar_write_xforms", (DL_FUNC)&_vexar_write_xforms, 3 },
                                               { "_vexar_compose_xforms", (DL_FUNC)&_vexar_compose_xforms, 6 },
                                               { "_vexar_describe_xforms", (DL_FUNC)&_vexar_describe_xforms, 2 },
                                               { "_vexar_affine_matrix", (DL_FUNC)&_vexar_affine_matrix, 1 },
                                               { "_vexar_write_field", (DL_FUNC)&_vexar_write_field, 11 },
                                               { "_vexar_image_grid", (DL_FUNC)&_vexar_image_grid, 1 },
                                               { NULL, NULL, 0 } };

extern "C" void
R_init_vexar( DllInfo* dll )
{
  R_registerRoutines( dll, NULL, CallEntries, NULL, NULL );
  R_useDynamicSymbols( dll, FALSE );
}
