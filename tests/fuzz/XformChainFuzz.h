// File -> chain -> points, forward and inverse: what one call of the R
// routine does with a transformation file it is given.
#pragma once

#include "base/XformList.h"
#include "io/XformListIO.h"
#include "system/Exception.h"
#include "system/ExitException.h"

#include <limits>
#include <string>
#include <vector>

namespace vexa_fuzz
{

inline void
MapPointsThroughFile( const std::string& path )
{
  const double inf = std::numeric_limits<double>::infinity();
  const double points[][3] = { { 0, 0, 0 },
                               { 10, -20, 30 },
                               { 60, 70, 50 },
                               { -1e6, 1e6, 3 },
                               { 1e308, -1e308, 0 },
                               { inf, 0, 0 },
                               { std::numeric_limits<double>::quiet_NaN(), 1, 2 } };
  for ( const bool inverse : { false, true } )
  {
    for ( const bool affineOnly : { false, true } )
    {
      try
      {
        std::vector<std::string> arguments;
        if ( inverse )
          arguments.push_back( "--inverse" );
        arguments.push_back( path );
        vexa::XformList chain = vexa::XformListIO::MakeFromStringList( arguments );
        chain.SetInversionAccuracy( 1e-3 );
        if ( affineOnly )
          chain = chain.MakeAllAffine();
        for ( const auto& point : points )
        {
          vexa::XformList::SpaceVectorType v( point );
          if ( chain.ApplyInPlace( v ) )
          {
            // A mapped point is finite.
            for ( int i = 0; i < 3; ++i )
              if ( !( v[i] - v[i] == 0 ) )
                __builtin_trap();
          }
        }
      }
      catch ( const vexa::ExitException& )
      {
        // An unreadable file or a singular matrix: the call's failure.
      }
      catch ( const vexa::Exception& )
      {
        // A singular matrix met while inverting: also the call's failure.
      }
    }
  }
}

} // namespace vexa_fuzz
