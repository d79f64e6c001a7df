/*
 * Builds a transformation chain from links. LinksOf turns argument strings into links, and
 * MakeFromLinks reads each link's file through Read, appending its entries in link order. Read
 * maps the errors of reading and inverting into ReadError for the link's translated path, and
 * MakeFromLinks then stamps the link's number on it.
 */
#include "io/XformListIO.h"

#include "base/PolynomialHelper.h"
#include "io/XformIO.h"
#include "io/files/MountPoints.h"
#include "io/files/ReadError.h"
#include "system/ExitException.h"

namespace vexa
{

XformList
XformListIO::MakeFromLinks( const std::vector<Link>& links, const LinkObserver& observer )
{
  XformList xformList;
  for ( size_t i = 0; i < links.size(); ++i )
  {
    XformList entries;
    try
    {
      entries = Read( links[i] );
    }
    catch ( const ReadError& ex )
    {
      // Numbers count from 1, so a failure in the first link reports link 1.
      throw ex.AtLink( i + 1 );
    }
    // The observer sees one link's entries alone, before they are appended to the chain.
    if ( observer )
      observer( i + 1, entries );
    xformList.Append( entries );
  }
  return xformList;
}

XformList
XformListIO::MakeFromStringList( const std::vector<std::string>& stringList )
{
  return MakeFromLinks( LinksOf( stringList ) );
}

std::vector<XformListIO::Link>
XformListIO::LinksOf( const std::vector<std::string>& stringList )
{
  std::vector<Link> links;
  for ( auto it = stringList.begin(); it != stringList.end(); ++it )
  {
    const bool inverse = ( *it == "-i" ) || ( *it == "--inverse" );
    // The increment consumes the next element as the path. For example, {"-i", "a", "b"} gives a
    // inverted and then b forward, while {"x", "-i"} throws.
    if ( inverse && ( ++it == stringList.end() ) )
      throw ExitException( 1, "'--inverse' / '-i' must be followed by at least one more transformation" );
    links.push_back( Link{ *it, inverse } );
  }
  return links;
}

XformList
XformListIO::Read( const Link& link )
{
  XformList chain;
  // Translated here only for messages; ReadSequence is given the caller's path because it
  // translates it itself.
  const std::string real = MountPoints::Translate( link.m_Path );
  try
  {
    const XformIO::SequenceType sequence = XformIO::ReadSequence( link.m_Path );
    // The inverse of a file's sequence undoes its last transformation first.
    if ( link.m_Inverse )
    {
      // A file applying A then B, inverted, adds B inverse and then A inverse.
      for ( auto xform = sequence.rbegin(); xform != sequence.rend(); ++xform )
        chain.Add( *xform, true, 1.0 );
    }
    else
    {
      for ( const Xform::SmartConstPtr& xform : sequence )
        chain.Add( xform, false, 1.0 );
    }
    return chain;
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    throw ReadError( real, "singular matrix encountered reading transformation" );
  }
  catch ( const Xform::NoInverse& ex )
  {
    throw ReadError( real, ex.what() );
  }
  catch ( const PolynomialHelper::DegreeUnsupported& ex )
  {
    throw ReadError( real, std::string( "polynomial degree unsupported (" ) + ex.what() + ")" );
  }
  catch ( const ReadError& ex )
  {
    // The path in the message is not the one the caller gave.
    if ( ( real == link.m_Path ) || ( ex.Path() != real ) )
      throw;
    throw ex.WithNote( "(" + link.m_Path + " was rewritten to " + real + " by the mount-point rules " + MountPoints::Rules() +
                       ")" );
  }
}

} // namespace vexa
