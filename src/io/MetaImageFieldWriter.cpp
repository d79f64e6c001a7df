/*
 * Writes a displacement field as a MetaImage header text and hands it to WriteImage from
 * FieldImageWriter. The text is built in ITK's key order, with each direction column, the origin
 * and the spacing converted by Number.
 */
#include "io/MetaImageFieldWriter.h"

#include "base/DisplacementFieldXform.h"

namespace vexa
{

void
MetaImageFieldWriter::WriteField( const DisplacementFieldXform& field, const std::string& path ) const
{
  std::string header = "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                       "CompressedData = False\nTransformMatrix =";
  // Column a is written before column a + 1, so the first three numbers are grid axis 1; this is
  // the order MetaImageFieldIO reads them in.
  for ( int a = 0; a < 3; ++a )
    for ( int r = 0; r < 3; ++r )
      header += " " + Number( field.GetDirection()[r][a] );
  header += "\nOffset =";
  for ( int r = 0; r < 3; ++r )
    header += " " + Number( field.GetOrigin()[r] );
  header += "\nCenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\nElementSpacing =";
  for ( int a = 0; a < 3; ++a )
    header += " " + Number( field.GetSpacing()[a] );
  header += "\nDimSize =";
  for ( int a = 0; a < 3; ++a )
    header += " " + std::to_string( field.GetDims()[a] );
  // The value type follows the field's precision.
  header += std::string( "\nElementNumberOfChannels = 3\nElementType = " ) +
            ( field.IsSinglePrecision() ? "MET_FLOAT" : "MET_DOUBLE" ) + "\nElementDataFile = ";

  WriteImage( path, header, "LOCAL\n", "", HasSuffix( path, ".mhd" ) ? 4 : 0, field, false );
}

} // namespace vexa
