// The table of an ITK fixture program (expected.csv): the images of test
// points under ITK's own TransformPoint of a transform as ITK read it back.
// Shared by the fixture programs of tools/itk-fixtures and
// tools/itk-hdf5-fixtures.
//
// One row per point: file name, the point (x, y, z), its image (NA where a
// grid on the way does not cover the point: ITK passes such a point through
// unchanged, vexar gives NA), and the precision of ITK's computation (double
// or float). Numbers are printed with 17 significant digits.

#pragma once

#include "itkBSplineDeformableTransform.h"
#include "itkBSplineTransform.h"
#include "itkCompositeTransform.h"
#include "itkTransformFileReader.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace itk_fixtures
{

using PointType = itk::Point<double, 3>;

// Whether a point lies where ITK's B-spline evaluates its coefficients.
template<typename BSpline, typename R>
bool
InsideSupport( const BSpline* bspline, const itk::Point<R, 3>& p )
{
  itk::ContinuousIndex<R, 3> index;
  bspline->GetCoefficientImages()[0]->TransformPhysicalPointToContinuousIndex( p, index );
  const auto size = bspline->GetCoefficientImages()[0]->GetLargestPossibleRegion().GetSize();
  for ( int a = 0; a < 3; ++a )
    if ( index[a] < 1 || index[a] > size[a] - 2.0 )
      return false;
  return true;
}

// Whether the grid of a transform (a B-spline's, or what `covers` checks for
// other kinds) covers the point; true for transforms without a grid.
template<typename R>
using CoversType = std::function<bool( const itk::Transform<R, 3, 3>*, const itk::Point<R, 3>& )>;

// Maps p through the transform as ITK does; false when a grid on the way
// does not cover the point.
template<typename R>
bool
MapPoint( const itk::Transform<R, 3, 3>* transform, itk::Point<R, 3>& p, const CoversType<R>& covers = CoversType<R>() )
{
  if ( const auto* composite = dynamic_cast<const itk::CompositeTransform<R, 3>*>( transform ) )
  {
    // The transform added last is applied first.
    for ( long n = static_cast<long>( composite->GetNumberOfTransforms() ) - 1; n >= 0; --n )
      if ( !MapPoint<R>( composite->GetNthTransformConstPointer( n ), p, covers ) )
        return false;
    return true;
  }
  if ( const auto* bspline = dynamic_cast<const itk::BSplineTransform<R, 3, 3>*>( transform ) )
    if ( !InsideSupport( bspline, p ) )
      return false;
  if ( const auto* bspline = dynamic_cast<const itk::BSplineDeformableTransform<R, 3, 3>*>( transform ) )
    if ( !InsideSupport( bspline, p ) )
      return false;
  if ( covers && !covers( transform, p ) )
    return false;
  p = transform->TransformPoint( p );
  return true;
}

// The transform of the file at `path` as ITK's reader of precision R reads
// it back; with `pick` (from 1), the pick-th of a list. `name` is for
// messages.
template<typename R>
typename itk::Transform<R, 3, 3>::ConstPointer
ReadBack( const std::string& path, const std::string& name, const size_t pick = 0 )
{
  auto reader = itk::TransformFileReaderTemplate<R>::New();
  reader->SetFileName( path );
  reader->Update();
  const auto& list = *reader->GetTransformList();
  if ( ( pick == 0 ) ? ( list.size() != 1 ) : ( list.size() < pick ) )
    throw std::runtime_error( name + ": read back " + std::to_string( list.size() ) + " transforms" );
  const auto* read = dynamic_cast<const itk::Transform<R, 3, 3>*>( std::next( list.begin(), pick ? pick - 1 : 0 )->GetPointer() );
  if ( !read )
    throw std::runtime_error( name + ": read back no 3D transform" );
  return read;
}

inline void
PrintNumber( std::ostream& table, const double value )
{
  char buffer[40];
  std::snprintf( buffer, sizeof( buffer ), "%.17g", value );
  table << buffer;
}

// The rows of `name`: the points and their images through `read`.
template<typename R>
void
WriteRows( std::ostream& table, const std::string& name, const itk::Transform<R, 3, 3>* read, const std::vector<PointType>& points,
           const CoversType<R>& covers = CoversType<R>() )
{
  for ( const PointType& point : points )
  {
    itk::Point<R, 3> mapped;
    for ( int i = 0; i < 3; ++i )
      mapped[i] = static_cast<R>( point[i] );
    const bool inside = MapPoint<R>( read, mapped, covers );
    table << name;
    for ( int i = 0; i < 3; ++i )
    {
      table << ",";
      PrintNumber( table, point[i] );
    }
    for ( int i = 0; i < 3; ++i )
    {
      table << ",";
      if ( inside )
        PrintNumber( table, mapped[i] );
      else
        table << "NA";
    }
    table << "," << ( sizeof( R ) == sizeof( double ) ? "double" : "float" ) << "\n";
  }
}

} // namespace itk_fixtures
