// vexar::PointFileRoutine: the body of the routine that maps a file of points
// into another file (xform_file() in R), through a chain read by
// ChainHandle::Read.
//
// Map takes the input and output paths (already expanded by R), the options
// of the chain (accuracy, affine-only, fallback, as ChainHandle::Map) and the
// layout of the file as an R list: sep (a string: "" to take it from the
// first line, ",", "\t" or " "), header (a logical, NA to take it from the
// first line), columns (NULL, three names or three positions from 1), na
// (the NA spelling), binary ("" for text, "double" or "float"), offset and
// count (doubles; count NA for all points). It streams the file through
// vexa::PointFileMapper on the global thread pool, with the progress bar
// (measured in bytes of the input) and R's interrupt check between batches
// on R's thread, and returns the double vector c(points, unmapped, fallback).
// Failed points are R's NA (in binary output of doubles, R's NA pattern).
// Errors (unreadable or malformed input, write errors) are
// vexa::Exception with a message naming the file; the output is then not
// created.

#pragma once

#include <Rcpp.h>

namespace vexar
{

class PointFileRoutine
{
public:
  static SEXP Map( SEXP handle, SEXP input, SEXP output, SEXP accuracy, SEXP affineOnly, SEXP fallbackAffine, SEXP threads,
                   SEXP progress, SEXP layout );
};

} // namespace vexar
