// vexa::ITKHDF5TransformIO: reads an ITK transform file in HDF5 form (.h5,
// .hdf5), as ITK's HDF5 transform writer (and so ANTs, Slicer and fMRIPrep)
// writes it.
//
// The file holds the group "/TransformGroup" with one group per transform,
// named "0", "1", ... in order, each with the datasets "TransformType" (one
// string, such as "AffineTransform_double_3_3"), "TransformParameters" and
// "TransformFixedParameters" (lists of float or double numbers, float
// numbers taken exactly as stored). ITKTransformFactory makes each
// transformation, so every kind read from ITK's text files is read here,
// displacement fields too (the field's values moved into it, held as
// double: a float field takes twice its size in the file).
// A composite ("CompositeTransform_...", which has no numbers of its own) is
// transform 0, its components follow it; ITK applies the one listed last
// first, and so the sequence read is in that order (ANTs' Composite.h5 and
// InverseComposite.h5, fMRIPrep's affine + field files). Several transforms
// without a composite are a list of independent ones: one is read when
// picked by its number (from 1), the whole list is refused.
//
// Nothing a file says is trusted: every dataset's class, rank and size is
// checked before it is read, a list of more than
// ITKTransformFileIO::MaxNumbers numbers (a field's parameters: other than
// its grid's number of values, the grid checked first; more than that limit
// only where the file stores them, not left to the library's fill value nor
// compressed beyond what deflate reaches), a type name longer than
// MaxTypeName characters (its length, and the heap that holds it, checked
// before the library reads it) and more than MaxTransforms transforms are refused,
// as are soft and external links, data stored outside the file and filters
// that are not built into the library (so reading never opens another file
// or loads a plugin); the HDF5 library's own error printing is switched off
// while the file is read (its previous setting restored). Gzip, bzip2 or xz-compressed
// files are decompressed into memory (up to MaxCompressedBytes) and read
// from there, as are plain files up to MaxInMemoryBytes.
//
// The library opens a larger plain file by name, past the file layer: the
// name is located and noted on the FileTrail in force, so that a chain that
// travels carries the file.
//
// Every failure throws ReadError (path, "transform k" where one transform is
// at fault, the reason); nothing is returned from a file that is read only in
// part. A build without the HDF5 library (Available() false) throws
// ReadError saying so for every file.

#pragma once

#include "base/Xform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa
{

class CompressedStream;

class ITKHDF5TransformIO
{
public:
  // More transforms than any composite a registration writes.
  static constexpr size_t MaxTransforms = 4096;

  static constexpr size_t MaxTypeName = 256;

  // The most a compressed file may hold once decompressed.
  static constexpr uint64_t MaxCompressedBytes = uint64_t( 1 ) << 30;

  // Whether this build reads HDF5 files.
  static bool Available();

  // A plain file up to this size is read into memory through the stream
  // that identified it and handed to the library as a file image, so it is
  // opened once; the library opens a larger one by its name again (it takes
  // a name or a whole image, and a field of hundreds of megabytes would
  // then be held twice).
  static constexpr uint64_t MaxInMemoryBytes = uint64_t( 1 ) << 26;

  // The transformations in the order they apply to a point; with pick (from
  // 1), the pick-th of a list of independent transforms.
  static std::vector<Xform::SmartConstPtr> Read( const std::string& path, const size_t pick = 0 );

  // As Read of path, from stream, open at the start of the file's content.
  static std::vector<Xform::SmartConstPtr> Read( CompressedStream& stream, const std::string& path, const size_t pick = 0 );
};

} // namespace vexa
