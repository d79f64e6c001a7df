#include "image/LandmarkList.h"

#include <algorithm>

namespace vexa
{

LandmarkList::iterator
LandmarkList::FindByName( const std::string& name )
{
  const const_iterator it = static_cast<const LandmarkList*>( this )->FindByName( name );
  return this->erase( it, it ); // the mutable iterator at the same position; erases nothing
}

LandmarkList::const_iterator
LandmarkList::FindByName( const std::string& name ) const
{
  return std::find_if( this->begin(), this->end(), [&name]( const Landmark& lm ) { return lm.GetName() == name; } );
}

} // namespace vexa
