#include "io/XformListIO.h"

#include "base/PolynomialHelper.h"
#include "io/XformIO.h"
#include "system/Console.h"
#include "system/ExitException.h"

namespace vexa
{

XformList
XformListIO::MakeFromStringList( const std::vector<std::string>& stringList )
{
  return ExitException::CarryingReason( StdErr, [&stringList] { return AppendAll( stringList ); } );
}

XformList
XformListIO::AppendAll( const std::vector<std::string>& stringList )
{
  XformList xformList;

  for ( auto it = stringList.begin(); it != stringList.end(); ++it )
  {
    const bool inverse = ( *it == "-i" ) || ( *it == "--inverse" );
    if ( inverse )
    {
      ++it;
      if ( it == stringList.end() )
      {
        StdErr << "ERROR: '--inverse' / '-i' must be followed by at least one more transformation\n";
        throw ExitException( 1 );
      }
    }

    try
    {
      const Xform::SmartConstPtr xform = XformIO::Read( *it );
      if ( !xform )
      {
        StdErr << "ERROR: could not read target-to-reference transformation from " << *it << "\n";
        throw ExitException( 1 );
      }
      xformList.Add( xform, inverse, 1.0 );
    }
    catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
    {
      StdErr << "ERROR: singular matrix encountered reading transformation from " << *it << "\n";
      throw ExitException( 1 );
    }
    catch ( const PolynomialHelper::DegreeUnsupported& ex )
    {
      StdErr << "ERROR: polynomial degree unsupported in " << *it << "\n" << ex.what() << "\n";
      throw ExitException( 1 );
    }
  }

  return xformList;
}

} // namespace vexa
