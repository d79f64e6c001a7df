/*
 * Implements the writers' shared machinery: one static table of writer instances that Find and
 * Names walk, and the helpers that subclasses call to turn a chain into what ITK-family files hold
 * and to store the result. ITKForm collapses an affine chain through AffineMatrix and
 * ITKParameters, or turns a single forward entry into a B-spline; any other chain throws with its
 * reason before anything is written. Number and WriteFile then put the values into text and onto
 * disk.
 */
#include "io/XformWriter.h"

#include "base/OrientedBSplineXform.h"
#include "io/ElastixXformWriter.h"
#include "io/ITKMatlabXformWriter.h"
#include "io/ITKTextXformWriter.h"
#include "io/MetaImageFieldWriter.h"
#include "io/NiftiFieldWriter.h"
#include "io/NrrdFieldWriter.h"
#include "io/TypedStreamXformWriter.h"
#include "system/Exception.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace vexa
{

namespace
{

// The table of formats.
const std::vector<const XformWriter*>&
Writers()
{
  // Function-local statics are built on the first call and live until exit, so the references that
  // Find returns stay valid.
  static const ITKTextXformWriter itk;
  static const ITKMatlabXformWriter matlab;
  static const ElastixXformWriter elastix;
  static const TypedStreamXformWriter typedstream;
  static const NiftiFieldWriter nifti;
  static const NrrdFieldWriter nrrd;
  static const MetaImageFieldWriter metaimage;
  // This order is the order Names reports and Find searches; Find returns the first writer whose
  // name matches.
  static const std::vector<const XformWriter*> writers{ &itk, &matlab, &elastix, &typedstream, &nifti, &nrrd, &metaimage };
  return writers;
}

} // namespace

const XformWriter&
XformWriter::Find( const std::string& name )
{
  for ( const XformWriter* writer : Writers() )
    if ( name == writer->Name() )
      return *writer;
  // Builds the list for the message, e.g. names a and b give "a", "b" with quotes and a comma
  // between them.
  std::string names;
  for ( const std::string& known : Names() )
    names += ( names.empty() ? "\"" : ", \"" ) + known + "\"";
  throw Exception( "unknown format \"" + name + "\": the formats are " + names );
}

std::vector<std::string>
XformWriter::Names()
{
  std::vector<std::string> names;
  for ( const XformWriter* writer : Writers() )
    names.push_back( writer->Name() );
  return names;
}

AffineXform::MatrixType
XformWriter::AffineMatrix( const XformList& chain ) const
{
  AffineXform::MatrixType matrix;
  // GetAffineMatrix fails when any entry is not affine; the writer refuses rather than
  // approximating.
  if ( !chain.GetAffineMatrix( matrix ) )
    throw Exception( std::string( "the format \"" ) + this->Name() +
                     "\" holds affine transformations only, and this chain has an entry that is not affine" );
  return matrix;
}

XformWriter::ITKTransform
XformWriter::ITKForm( const XformList& chain ) const
{
  // An all-affine chain becomes one matrix, with its centre written as three zero fixed
  // parameters.
  if ( chain.AllAffine() )
    return { "AffineTransform_double_3_3", ITKParameters( this->AffineMatrix( chain ) ), { 0.0, 0.0, 0.0 } };

  std::unique_ptr<const OrientedBSplineXform> spline;
  // Only a single entry applied forward is offered to MakeOrientedBSpline; in every other case
  // spline stays null and the chain is refused below.
  if ( ( chain.Size() == 1 ) && !chain[0].IsInverse() )
    spline.reset( chain[0].GetXform()->MakeOrientedBSpline() );
  if ( !spline )
  {
    // The reason is chosen in order: the entry count, then inversion, then the kind of entry. A
    // chain of 2 entries, one not affine, gives "this chain has 2 entries, not all affine".
    const std::string why = ( chain.Size() != 1 )
                              ? "this chain has " + std::to_string( chain.Size() ) + " entries, not all affine"
                              : ( chain[0].IsInverse() ? "its one entry is applied inversely, which no B-spline holds exactly"
                                                       : "its one entry is neither affine nor a B-spline deformation" );
    throw Exception( std::string( "the format \"" ) + this->Name() +
                     "\" holds an affine chain or a single B-spline deformation applied forward; " + why );
  }

  // 18 fixed parameters: grid dims, origin and spacing (3 each), then the 9 direction entries row
  // by row.
  std::vector<double> fixed;
  for ( int a = 0; a < 3; ++a )
    fixed.push_back( spline->GetDims()[a] );
  for ( int a = 0; a < 3; ++a )
    fixed.push_back( spline->GetOrigin()[a] );
  for ( int a = 0; a < 3; ++a )
    fixed.push_back( spline->GetSpacing()[a] );
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      fixed.push_back( spline->GetDirection()[r][c] );
  return { "BSplineTransform_double_3_3", spline->GetCoefficients(), fixed };
}

std::vector<double>
XformWriter::ITKParameters( const AffineXform::MatrixType& matrix )
{
  // Parameter 3r+c is A[r][c], which is M[c][r] in the row-vector matrix; parameter 1 (r=0, c=1)
  // reads M[1][0].
  std::vector<double> parameters;
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      parameters.push_back( matrix[c][r] );
  // The translation is row 3 of M, making 12 parameters in all.
  for ( int c = 0; c < 3; ++c )
    parameters.push_back( matrix[3][c] );
  return parameters;
}

std::string
XformWriter::Number( const double value )
{
  // The shortest of 15 to 17 significant digits that reads back exactly.
  char buffer[40];
  // 17 significant digits always read back exactly; 0.1 already reads back at 15 digits and is
  // returned as "0.1".
  for ( int digits = 15; digits <= 17; ++digits )
  {
    std::snprintf( buffer, sizeof( buffer ), "%.*g", digits, value );
    std::string text( buffer );
    // A comma from a locale that uses one as decimal separator becomes a point.
    for ( char& ch : text )
      if ( ch == ',' )
        ch = '.';
    // The unchanged buffer is parsed, so strtod reads it in the same locale that printed it.
    if ( std::strtod( buffer, nullptr ) == value )
      return text;
  }
  // Reached only when no precision reads back, as for NaN, which never compares equal to itself.
  return buffer;
}

void
XformWriter::WriteFile( const std::string& path, const std::string& bytes )
{
  std::ofstream file( path, std::ios::binary | std::ios::trunc );
  file.write( bytes.data(), static_cast<std::streamsize>( bytes.size() ) );
  // Closing before the check makes a failed flush of buffered bytes show in the stream's state.
  file.close();
  if ( !file )
    throw Exception( "cannot write the file " + path );
}

} // namespace vexa
