// vexa::XformWriter: writes a transformation chain to a file in one format
// that other tools read.
//
// Each format is a subclass that answers for itself which chains it can hold
// exactly and how it writes them; Find looks a format up by name in the
// table of writers, so that a new format is one more class and one more line
// in that table. A writer never writes an approximation: a chain the format
// cannot hold exactly (a deformation in an affine-only format, an inverse
// deformation, several deformations) is refused with an Exception whose
// message says why, before anything is written. A file that cannot be
// written is an Exception too, never a silent success. Paths are taken as
// they are (no mount points); a file that exists is replaced.
//
// Conventions shared by the ITK-family formats (ITK text and MATLAB files,
// elastix parameter files): a point x (column vector) maps to A·x + t; the
// parameters are A row by row, then t, and the centre of rotation is written
// as 0. In AffineXform's row-vector matrix M, A is the transposed upper-left
// 3x3 block and t is row 3. Coordinates are written as the chain maps them,
// without any change of axes.
//
// Image formats (displacement field images) hold a single field applied
// forward. Any other chain is first sampled on a grid by the caller (the
// host's point loop maps the grid points) into a DisplacementFieldXform,
// on the grid as the format stores it (StoreGrid), and that field is
// written.

#pragma once

#include "base/AffineXform.h"
#include "base/XformList.h"
#include "numerics/Matrix3x3.h"

#include <string>
#include <vector>

namespace vexa
{

class XformWriter
{
public:
  virtual ~XformWriter() = default;

  // The format's name, as callers choose it.
  virtual const char* Name() const = 0;

  // Writes the chain to path; throws Exception (with the reason) for a chain
  // the format cannot hold exactly or a file that cannot be written.
  virtual void Write( const XformList& chain, const std::string& path ) const = 0;

  // The writer of a format; throws Exception, naming the formats there are,
  // for an unknown name.
  static const XformWriter& Find( const std::string& name );

  // The names of all formats, in the table's order.
  static std::vector<std::string> Names();

  // Whether the format is an image of a displacement field, which holds
  // other chains only sampled on a grid (false: the default).
  virtual bool IsFieldImage() const { return false; }

  // The grid placement as the format stores it (its numbers rounded as the
  // file holds them, read back as the readers read them), so that a field
  // sampled there is exact at the grid points the file names; throws
  // Exception for a grid the format cannot hold. The default keeps it.
  virtual void StoreGrid( const FixedVector<3, int>& /*dims*/, Xform::SpaceVectorType& /*origin*/,
                          Xform::SpaceVectorType& /*spacing*/, Matrix3x3<double>& /*direction*/ ) const
  {
  }

protected:
  // A transformation as ITK's transform files hold it.
  struct ITKTransform
  {
    // The transform's class with its parameter type and dimensions.
    std::string m_Type;
    std::vector<double> m_Parameters;
    std::vector<double> m_FixedParameters;
  };

  // The chain as one ITK transform: an affine chain collapsed into an
  // AffineTransform_double_3_3 (the conventions above), or a single cubic
  // B-spline deformation applied forward as a BSplineTransform_double_3_3
  // (Xform::MakeOrientedBSpline: its displacements plane by plane as the
  // parameters; grid size, origin, spacing and direction row by row as the
  // fixed parameters). Throws Exception, naming this format and why, for
  // any other chain.
  ITKTransform ITKForm( const XformList& chain ) const;

  // The chain as one affine matrix (XformList::GetAffineMatrix); throws
  // Exception, naming this format, when an entry is not affine.
  AffineXform::MatrixType AffineMatrix( const XformList& chain ) const;

  // A, row by row, then t, of the ITK-family convention above.
  static std::vector<double> ITKParameters( const AffineXform::MatrixType& matrix );

  // A number in the shortest text that reads back as the same double, in
  // every locale.
  static std::string Number( double value );

  // Writes bytes to path, replacing the file; throws Exception when that
  // fails.
  static void WriteFile( const std::string& path, const std::string& bytes );
};

} // namespace vexa
