// vexar::ChainHandle: a transformation chain read once and kept in R as an
// external pointer, so that many calls map points through it without reading
// the files again.
//
// Read builds the chain from its links, a character vector of paths and a
// logical vector (same length, no NA) of their inversion flags, and returns
// an external pointer that owns it; R's garbage collector frees the chain through the
// pointer's finalizer. Its attribute "spaces" is a character matrix with a
// row per file: the spaces the file's points come from and go to, in the
// direction it is applied (the reference and floating study an archive
// records, swapped for an inverse file), NA where the file records none; its
// attribute "counts" is an integer vector, the number of transformations
// each file adds to the chain (several for a composite or an elastix chain).
// Wrap makes a handle of any chain (one composed of others' entries). A
// handle is never changed by use: Map applies the
// accuracy and the affine-only reduction to a copy of the chain's entry list
// (the entries and transformations are shared, not copied). A handle saved
// and restored in another session has a null address; Get refuses it, and
// anything that is not such a pointer, with an R error that says what to do.
//
// Map is the common body of the routines: it maps the rows of a double
// matrix with three columns, or of a plain list of three double vectors of
// one length (the x, y and z columns of a data frame, mapped without
// gathering them into a matrix), through a chain and returns a new object of
// the same shape (no dimnames or names) with NA rows where the chain fails;
// with fallbackAffine, such rows with finite coordinates are mapped through
// the chain's affine parts instead, and the result carries their number as
// the integer attribute "fallback". A chain whose affine parts cannot be built
// (a singular linear part) maps without a fallback.

#pragma once

#include "base/XformList.h"

#include <Rcpp.h>

#include <memory>

namespace vexar
{

class ChainHandle
{
public:
  // Reads the transformations at paths, inverted where inverse is TRUE,
  // parsing large arrays of numbers on threads threads (vexa::ReadThreads).
  // Throws vexa::ReadError (with the number of the failing link) when the
  // chain cannot be built.
  static SEXP Read( SEXP paths, SEXP inverse, int threads = 1 );

  // A handle that owns chain.
  static SEXP Wrap( std::unique_ptr<vexa::XformList> chain );

  // The chain of a handle made by Read or Wrap.
  static const vexa::XformList& Get( SEXP handle );

  static SEXP Map( const vexa::XformList& chain, SEXP points, double accuracy, bool affineOnly, bool fallbackAffine, int threads,
                   bool progress );

  // points must be a double matrix with three columns or a list without a
  // class of three double vectors of one length: it is used as it is.
  static void CheckPoints( SEXP points );
};

} // namespace vexar
