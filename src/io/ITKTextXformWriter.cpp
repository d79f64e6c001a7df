/*
 * Writes the one ITK transform made from the chain as ITK's text transform file: a header, the
 * type line, then the parameters and the fixed parameters, each number preceded by a space.
 */
#include "io/ITKTextXformWriter.h"

namespace vexa
{

void
ITKTextXformWriter::Write( const XformList& chain, const std::string& path ) const
{
  const ITKTransform transform = this->ITKForm( chain );
  std::string text = "#Insight Transform File V1.0\n#Transform 0\nTransform: " + transform.m_Type + "\nParameters:";
  for ( const double value : transform.m_Parameters )
    text += " " + Number( value );
  text += "\nFixedParameters:";
  for ( const double value : transform.m_FixedParameters )
    text += " " + Number( value );
  // The fixed-parameters line also ends with a newline, so the file ends with one.
  text += "\n";
  WriteFile( path, text );
}

} // namespace vexa
