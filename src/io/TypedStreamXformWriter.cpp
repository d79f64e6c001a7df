#include "io/TypedStreamXformWriter.h"

#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "io/ClassStreamOutput.h"
#include "system/Exception.h"

#include <functional>
#include <typeindex>
#include <unordered_map>

namespace vexa
{

namespace
{

using SectionWriter = std::function<void( ClassStreamOutput&, const Xform& )>;

// The kinds that have an archive section of their own, by class.
const std::unordered_map<std::type_index, SectionWriter>&
Sections()
{
  static const std::unordered_map<std::type_index, SectionWriter> sections{
    { typeid( SplineWarpXform ),
      []( ClassStreamOutput& stream, const Xform& xform ) { stream.PutWarp( &static_cast<const SplineWarpXform&>( xform ) ); } },
    { typeid( PolynomialXform ),
      []( ClassStreamOutput& stream, const Xform& xform ) { stream << static_cast<const PolynomialXform&>( xform ); } },
  };
  return sections;
}

} // namespace

void
TypedStreamXformWriter::Write( const XformList& chain, const std::string& path ) const
{
  // Found (or refused) before the file is touched.
  std::function<void( ClassStreamOutput& )> section;
  if ( chain.AllAffine() )
  {
    const AffineXform::SmartConstPtr affine( new AffineXform( this->AffineMatrix( chain ) ) );
    section = [affine]( ClassStreamOutput& stream ) { stream << *affine; };
  }
  else
  {
    if ( chain.Size() != 1 || chain[0].IsInverse() )
      throw Exception( "the format \"typedstream\" holds an affine chain or a single transformation applied forward; "
                       "this chain has " +
                       std::to_string( chain.Size() ) + " entries" + ( chain.Size() == 1 ? ", applied inversely" : "" ) );
    const Xform& xform = *chain[0].GetXform();
    const auto found = Sections().find( std::type_index( typeid( xform ) ) );
    if ( found == Sections().end() )
      throw Exception( "the format \"typedstream\" has no section for this kind of transformation" );
    const SectionWriter& writer = found->second;
    section = [&writer, &xform]( ClassStreamOutput& stream ) { writer( stream, xform ); };
  }

  ClassStreamOutput stream( path, ClassStreamOutput::WRITE_PLAIN );
  if ( !stream.IsValid() )
    throw Exception( "cannot write the file " + path );
  stream.SetDoublePrecision( 17 );
  section( stream );
  stream.Close();
  if ( stream.GetStatus() != 0 )
    throw Exception( "cannot write the file " + path );
}

} // namespace vexa
