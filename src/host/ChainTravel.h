// vexar::ChainTravel: a chain read so that it can be built again in another
// process, from the bytes of the files the read opened.
//
// ReadRecording reads like ChainHandle::Read and records every file the read
// opened (the files named and the files they name: studylist members,
// elastix initial transforms, ...), as opened: a compressed file by its
// compressed bytes, a path after the mount-point rules. The handle gets the
// attribute "trail", a list: "directory", the working directory of the read
// (relative names are taken from it when rebuilding); "path", the absolute
// paths; "hash", their bytes' hashes (vexa::ByteHash, hexadecimal); "size",
// their sizes (double); and, when embed is true, "bytes", a list of raw
// vectors, the files' contents read right after the chain was built.
//
// Rebuild makes the chain of a trail again, with the same paths and inversion flags:
// first every file is checked against its hash, the embedded bytes (which
// are laid out under root, an empty directory the caller owns and removes
// afterwards) or, without bytes, the file at the recorded path; then the
// read runs with every path looked for where those files are. A file that is
// missing, unreadable or hashes differently is a vexa::ReadError naming it;
// so is a file that cannot be written under root.

#pragma once

#include <Rcpp.h>

namespace vexar
{

class ChainTravel
{
public:
  static SEXP ReadRecording( SEXP paths, SEXP inverse, bool embed, int threads );

  static SEXP Rebuild( SEXP paths, SEXP inverse, SEXP trail, const std::string& root );
};

} // namespace vexar
