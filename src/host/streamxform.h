// streamxform: maps every row of a matrix of 3D points (x, y, z in
// millimetres) through a chain of transformations read from files.
//
// xformArgs lists transformation files in application order, each optionally
// preceded by the inversion marker "--inverse" or "-i". The chain is built
// afresh on every call (every file is read before any point is looked at),
// from the links the markers give (vexa::XformListIO::MakeFromStringList);
// a failure to build it throws vexa::ExitException (vexa::ReadError for a
// file that cannot be read). accuracy is the numeric
// inversion accuracy in millimetres; affineOnly replaces every transformation
// by its affine part. A row that cannot be mapped (outside a forward
// deformation's domain, no inverse found) comes back as NA in every column.
// The result has the input's shape and no dimnames. The points are mapped
// on the default number of threads.

#pragma once

#include <Rcpp.h>

Rcpp::NumericMatrix streamxform( Rcpp::NumericMatrix points, Rcpp::CharacterVector xformArgs, double accuracy, bool affineOnly );
