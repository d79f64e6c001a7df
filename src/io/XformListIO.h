// vexa::XformListIO: builds a transformation chain from its links.
//
// A link is a path naming a transformation file or directory and whether it
// applies inversely; the chain applies the links in their order.
// MakeFromLinks reads every file (XformIO::ReadSequence): a file of several
// transformations adds them all, in their order; inverted, it adds their
// inverses in reverse order.
//
// MakeFromStringList is the door of the argument strings of the one-shot
// routine: each string names a file, and an element that is exactly "-i" or
// "--inverse" is an inversion marker that takes the element after it,
// whatever that is, as the name of a transformation to apply inversely (so
// "-i -i" inverts a file named "-i"). It turns the strings into links and
// builds the chain from them; a marker without a name after it ends in
// ExitException, with the reason, before any file is read.
//
// Every failure to read a link throws ReadError carrying the link's number
// (from 1; ReadError::Link): the reader's own, or one made here for a
// singular matrix, an unsupported polynomial degree, or a transformation that
// cannot be applied inversely (Xform::NoInverse, with its reason) met while
// the link is added. A failing path that the mount-point rules rewrote says so in its
// reason, naming the rules.

#pragma once

#include "base/XformList.h"

#include <functional>
#include <string>
#include <vector>

namespace vexa
{

class XformListIO
{
public:
  struct Link
  {
    std::string m_Path;
    bool m_Inverse;
  };

  // Called with the number of each link (from 1) and the entries of its
  // file alone, before they join the chain.
  using LinkObserver = std::function<void( size_t link, const XformList& entries )>;

  static XformList MakeFromLinks( const std::vector<Link>& links, const LinkObserver& observer = LinkObserver() );

  static XformList MakeFromStringList( const std::vector<std::string>& stringList );

  // The links of an argument list of markers and names.
  static std::vector<Link> LinksOf( const std::vector<std::string>& stringList );

private:
  // The entries of one link's file.
  static XformList Read( const Link& link );
};

} // namespace vexa
