// vexar::FieldSampleLoop: samples a transformation chain at every point of
// a grid into a displacement field, for write_xforms() to image formats.
//
// The grid (dims voxels, origin, spacing, direction: voxel index g lies at
// origin + direction · (spacing ⊙ g), direction[r][c] component r of axis c)
// is checked before anything is allocated (vexa::DisplacementFieldXform::
// CheckGrid: sizes, memory). Grid point x (voxel i fastest, then j, then k)
// gets the displacement chain(x) − x, in double or in single precision
// (rounded once, from the double difference). A point the chain cannot map
// gets displacement 0, as ITK's field generators give outside their
// domain, and is counted.
//
// The points go through PointLoop's blocks, threads, interrupt checks and
// locality order, a slab of at most SlabRows grid points at a time (their
// coordinates are made on R's thread, three columns of the slab's size: the
// only memory besides the field), with one progress bar over the whole
// grid. Nothing is allocated per point. The grid may be that of a
// reference image, whose header alone is read.

#pragma once

#include "base/DisplacementFieldXform.h"
#include "host/PointLoop.h"

#include <atomic>

namespace vexar
{

class FieldSampleLoop : public PointLoop
{
public:
  // Grid points per slab.
  static constexpr R_xlen_t SlabRows = R_xlen_t( 1 ) << 20;

  // The sampled field; `unmapped` receives the number of grid points the
  // chain could not map. Throws vexa::Exception for a grid that fails the
  // check.
  static vexa::Xform::SmartConstPtr Sample( const vexa::XformList& chain, const vexa::DisplacementFieldXform::IndexType& dims,
                                            const vexa::Xform::SpaceVectorType& origin,
                                            const vexa::Xform::SpaceVectorType& spacing, const vexa::Matrix3x3<double>& direction,
                                            bool singlePrecision, double accuracy, int threads, bool progress, size_t& unmapped );

  // write_xforms() with a grid: the chain sampled on the grid given by R
  // (3 sizes, origin, spacing; the direction a 3 x 3 double matrix, a column
  // per grid axis) as the image format by name stores it, written to path.
  // Returns the number of grid points the chain could not map (a double).
  static SEXP WriteField( const vexa::XformList& chain, const std::string& path, const std::string& format, SEXP size,
                          SEXP origin, SEXP spacing, SEXP direction, bool singlePrecision, double accuracy, int threads,
                          bool progress );

  // The grid of the image at path, from its header (vexa::ImageGrid), as
  // write_xforms() takes a grid: list(origin, spacing, size, direction),
  // the direction a 3 x 3 double matrix, a column per grid axis.
  static SEXP GridOfImage( const std::string& path );

private:
  // The field's values, written by the loop.
  FieldSampleLoop( const vexa::PointMapper& mapper, float* values );
  FieldSampleLoop( const vexa::PointMapper& mapper, double* values );

  template<class T>
  static vexa::Xform::SmartConstPtr
  SampleAs( const vexa::XformList& chain, const vexa::DisplacementFieldXform::IndexType& dims,
            const vexa::Xform::SpaceVectorType& origin, const vexa::Xform::SpaceVectorType& spacing,
            const vexa::Matrix3x3<double>& direction, double accuracy, int threads, bool progress, size_t& unmapped );

  size_t MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, R_xlen_t first, int count ) const override;

  template<class T>
  size_t StoreDisplacements( T* values, const vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, R_xlen_t first,
                             int count ) const;

  // The field's values (one of them), the current slab's columns and the
  // grid index of its first point.
  float* const m_Single;
  double* const m_Double;
  InColumns m_Slab{};
  R_xlen_t m_SlabFirst = 0;

  mutable std::atomic<size_t> m_Unmapped{ 0 };
};

} // namespace vexar
