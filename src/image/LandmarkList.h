// LandmarkList: named landmarks in insertion order, searchable by name.

#pragma once

#include "image/Landmark.h"

#include <list>
#include <string>

namespace vexa
{

class LandmarkList : public std::list<Landmark>
{
public:
  // The first landmark whose name equals `name` exactly, or end() when there is none.
  iterator FindByName( const std::string& name );
  const_iterator FindByName( const std::string& name ) const;
};

} // namespace vexa
