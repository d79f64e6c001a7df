/*
 * Writes a field as a NRRD0004 header in LPS space with a first axis of 3 components (kind
 * "vector", space direction "none") and three domain axes, raw and little-endian, which is the
 * layout NrrdFieldIO::Read takes as a field.
 */
#include "io/NrrdFieldWriter.h"

#include "base/DisplacementFieldXform.h"

namespace vexa
{

void
NrrdFieldWriter::WriteField( const DisplacementFieldXform& field, const std::string& path ) const
{
  std::string header = "NRRD0004\n";
  header += std::string( "type: " ) + ( field.IsSinglePrecision() ? "float" : "double" ) + "\ndimension: 4\n";
  header += "space: left-posterior-superior\nsizes: 3";
  for ( int a = 0; a < 3; ++a )
    header += " " + std::to_string( field.GetDims()[a] );
  header += "\nspace directions: none";
  for ( int a = 0; a < 3; ++a )
  {
    header += " (";
    for ( int r = 0; r < 3; ++r )
      header += ( r ? "," : "" ) + Number( field.GetDirection()[r][a] * field.GetSpacing()[a] );
    header += ")";
  }
  header += "\nkinds: vector domain domain domain\nendian: little\nencoding: raw\nspace origin: (";
  for ( int r = 0; r < 3; ++r )
    header += ( r ? "," : "" ) + Number( field.GetOrigin()[r] );
  header += ")\n";

  WriteImage( path, header, "\n", "data file: ", HasSuffix( path, ".nhdr" ) ? 5 : 0, field, false );
}

} // namespace vexa
