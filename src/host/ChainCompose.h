// vexar::ChainCompose: a new chain made of the entries of chains already
// read, without reading any file again.
//
// Compose takes a list of handles (ChainHandle) and, per entry of the new
// chain in its order, the number of the handle (from 1), the number of the
// entry in that handle's chain (from 1), whether its direction is flipped,
// whether its affine part stands in its place (as the affine-only reduction
// makes it), and a group: consecutive entries with the same group above 0
// become one affine entry, the product of their matrices (each must then be
// affine, after the affine part is taken), applied forward. Entries kept as
// they are are shared with the source chains; a flipped one is a new entry
// of the same (shared) transformation, made as reading the file with the
// other direction makes it, so the new chain maps exactly as the files read
// with those directions. Returns a handle (ChainHandle::Wrap). Arguments of
// the wrong shape, numbers out of range and a group that is not affine are
// R errors that say so.

#pragma once

#include <Rcpp.h>

namespace vexar
{

class ChainCompose
{
public:
  static SEXP Compose( SEXP handles, SEXP part, SEXP entry, SEXP flip, SEXP affine, SEXP group );
};

} // namespace vexar
