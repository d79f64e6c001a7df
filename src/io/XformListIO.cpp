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
      const XformIO::SequenceType sequence = XformIO::ReadSequence( *it );
      if ( sequence.empty() )
      {
        StdErr << "ERROR: could not read target-to-reference transformation from " << *it << "\n";
        throw ExitException( 1 );
      }
      // The inverse of a file's sequence undoes its last transformation first.
      if ( inverse )
      {
        for ( auto xform = sequence.rbegin(); xform != sequence.rend(); ++xform )
          xformList.Add( *xform, true, 1.0 );
      }
      else
      {
        for ( const Xform::SmartConstPtr& xform : sequence )
          xformList.Add( xform, false, 1.0 );
      }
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
