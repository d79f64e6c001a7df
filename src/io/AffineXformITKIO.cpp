#include "io/AffineXformITKIO.h"

#include "io/ITKTransformFactory.h"
#include "io/ITKTransformFileIO.h"
#include "numerics/FixedSquareMatrix.h"
#include "system/Console.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace vexa
{

namespace
{

const char* const FileHeader = "#Insight Transform File V1.0";

// Files saved on Windows end their lines in CR LF.
bool
GetLine( std::istream& stream, std::string& line )
{
  if ( !std::getline( stream, line ) )
    return false;
  if ( !line.empty() && line.back() == '\r' )
    line.pop_back();
  return true;
}

// The next blank-separated token, which must be a finite number as a whole.
bool
ReadNumber( std::istream& stream, double& value )
{
  std::string token;
  if ( !( stream >> token ) )
    return false;
  return ITKTransformFileIO::ParseNumber( token.data(), token.data() + token.size(), value ) && std::isfinite( value );
}

// Whether any line after the current position opens another transform
// ("#Transform <n>"). Lines are skipped without being stored, so a huge
// remainder costs no memory.
bool
HasAnotherTransform( std::istream& stream )
{
  const std::string marker = "Transform";
  while ( stream.ignore( std::numeric_limits<std::streamsize>::max(), '\n' ) && stream.peek() != EOF )
  {
    if ( stream.peek() != '#' )
      continue;
    stream.get();
    while ( stream.peek() == ' ' || stream.peek() == '\t' )
      stream.get();
    size_t matched = 0;
    while ( matched < marker.size() && stream.peek() == marker[matched] )
    {
      stream.get();
      ++matched;
    }
    if ( matched == marker.size() )
      return true;
  }
  return false;
}

void
WriteNumber( std::ostream& stream, const double value )
{
  char buffer[32];
  const auto result = std::to_chars( buffer, buffer + sizeof( buffer ), value );
  stream.write( buffer, result.ptr - buffer );
  stream << " ";
}

} // namespace

void
AffineXformITKIO::Write( std::ostream& stream, const AffineXform& affineXform, const unsigned int index )
{
  const AffineXform::MatrixType& matrix = affineXform.GetMatrix();
  stream << "# Transform " << index << "\n";
  stream << "Transform: AffineTransform_double_3_3\n";
  stream << "Parameters: ";
  for ( int row = 0; row < 3; ++row )
  {
    for ( int column = 0; column < 3; ++column )
      WriteNumber( stream, matrix[column][row] );
  }
  for ( int i = 0; i < 3; ++i )
    WriteNumber( stream, matrix[3][i] );
  stream << "\n";
  stream << "FixedParameters: 0 0 0\n";
}

bool
AffineXformITKIO::Write( const std::string& filename, const AffineXform& affineXform )
{
  std::ofstream stream( filename.c_str() );
  if ( !stream.is_open() )
    return false;
  stream << FileHeader << "\n";
  Write( stream, affineXform, 0 );
  stream.close();
  return static_cast<bool>( stream );
}

AffineXform::SmartPtr
AffineXformITKIO::Read( const std::string& filename )
{
  std::ifstream stream( filename.c_str() );
  if ( !stream.is_open() )
    return AffineXform::SmartPtr::Null();

  std::string line;
  if ( !GetLine( stream, line ) || ( line != FileHeader ) )
    return AffineXform::SmartPtr::Null();
  if ( !GetLine( stream, line ) || ( ( line != "#Transform 0" ) && ( line != "# Transform 0" ) ) )
    return AffineXform::SmartPtr::Null();
  if ( !GetLine( stream, line ) ||
       ( ( line != "Transform: AffineTransform_double_3_3" ) && ( line != "Transform: AffineTransform_float_3_3" ) ) )
    return AffineXform::SmartPtr::Null();

  // The "Parameters:" key, then A row by row and t.
  std::string key;
  double parameters[12];
  if ( !( stream >> key ) )
    return AffineXform::SmartPtr::Null();
  for ( double& parameter : parameters )
  {
    if ( !ReadNumber( stream, parameter ) )
      return AffineXform::SmartPtr::Null();
  }

  // The centre, which ITK always writes: without it every point would move.
  double center[3];
  if ( !( stream >> key ) || ( key != "FixedParameters:" ) )
    return AffineXform::SmartPtr::Null();
  for ( double& c : center )
  {
    if ( !ReadNumber( stream, c ) )
      return AffineXform::SmartPtr::Null();
  }

  // Only single-transform files are read: reading the first transform of
  // several alone would give a different mapping.
  if ( HasAnotherTransform( stream ) )
    return AffineXform::SmartPtr::Null();

  double A[3][3], t[3];
  for ( int row = 0; row < 3; ++row )
  {
    for ( int column = 0; column < 3; ++column )
      A[row][column] = parameters[3 * row + column];
    t[row] = parameters[9 + row];
  }
  try
  {
    AffineXform::SmartPtr xform = ITKTransformFactory::MakeCentredAffine( A, t, center );
    xform->SetMetaInfo( "SPACE", "LPS" );
    return xform;
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    StdErr << "ERROR: singular matrix in vexa::AffineXformITKIO::Read()\n";
  }
  return AffineXform::SmartPtr::Null();
}

} // namespace vexa
