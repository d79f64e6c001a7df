// vexa::XformListIO: builds a transformation chain from argument strings.
//
// Each string names a transformation file or directory, applied in the order
// listed. An element that is exactly "-i" or "--inverse" is an inversion
// marker: it takes the element after it, whatever that is, as the name of a
// transformation to apply inversely (so "-i -i" inverts a file named "-i").
// A file of several transformations (XformIO::ReadSequence) adds them all,
// in their order; inverted, it adds their inverses in reverse order.
// Every file is read here, and every failure ends the construction with
// ExitException after one "ERROR: ..." line to StdErr; the exception carries
// the lines written to StdErr meanwhile as its Reason().

#pragma once

#include "base/XformList.h"

#include <string>
#include <vector>

namespace vexa
{

class XformListIO
{
public:
  static XformList MakeFromStringList( const std::vector<std::string>& stringList );

private:
  // The construction itself, without collecting the reason of a failure.
  static XformList AppendAll( const std::vector<std::string>& stringList );
};

} // namespace vexa
