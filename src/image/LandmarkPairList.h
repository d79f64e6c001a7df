// LandmarkPairList: pairs of corresponding points in insertion order; the landmark error measures
// of the transformations take one.

#pragma once

#include "image/LandmarkPair.h"

#include <list>

namespace vexa
{

class LandmarkPairList : public std::list<LandmarkPair>
{
};

} // namespace vexa
