#include "io/ITKTextXformWriter.h"

namespace vexa
{

void
ITKTextXformWriter::Write( const XformList& chain, const std::string& path ) const
{
  std::string text = "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\nParameters:";
  for ( const double value : ITKParameters( this->AffineMatrix( chain ) ) )
    text += " " + Number( value );
  text += "\nFixedParameters: 0 0 0\n";
  WriteFile( path, text );
}

} // namespace vexa
