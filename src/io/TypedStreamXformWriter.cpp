#include "io/TypedStreamXformWriter.h"

#include "io/ClassStreamOutput.h"
#include "system/Exception.h"

namespace vexa
{

void
TypedStreamXformWriter::Write( const XformList& chain, const std::string& path ) const
{
  // Found (or refused, here or for a kind without a section) before the file is touched.
  Xform::SmartConstPtr xform;
  if ( chain.AllAffine() )
  {
    xform = Xform::SmartConstPtr( new AffineXform( this->AffineMatrix( chain ) ) );
  }
  else
  {
    if ( chain.Size() != 1 || chain[0].IsInverse() )
      throw Exception( "the format \"typedstream\" holds an affine chain or a single transformation applied forward; "
                       "this chain has " +
                       std::to_string( chain.Size() ) + " entries" + ( chain.Size() == 1 ? ", applied inversely" : "" ) );
    xform = chain[0].GetXform();
  }
  ClassStreamOutput::WriteArchive( path, *xform, 17 );
}

} // namespace vexa
