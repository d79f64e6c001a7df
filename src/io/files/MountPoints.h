// vexa::MountPoints: rewrites path prefixes by rules from the environment, so
// that archives written on one machine, which name paths under that machine's
// mount points, can be read on another.
//
// The rules come from "VEXA_MOUNTPOINTS", or from "QOR_MOUNTPOINTS" only when
// the first is not set at all; without either, paths are not changed. The
// rule text is a comma-separated list of "pattern=replacement" rules, with no
// escaping and no trimming: a pattern runs to the first "=" (which may lie
// beyond a comma), a replacement to the next comma after that "=". Rules apply
// in order, each to the result of the ones before:
// - a pattern beginning with "^" replaces the rest of the pattern when the
//   path begins with it (a bare "^" puts the replacement in front);
// - any other pattern replaces every occurrence, scanning from the left and
//   continuing after the inserted replacement.
// The rule text ends at a remaining part without "=" (so a set but empty
// variable changes nothing) and at an empty unanchored pattern, which could
// only match endlessly: the rest is ignored.
//
// Rules() names the rules in force for messages: NAME="rule text" of the
// variable they come from, empty when neither is set.
//
// The environment is read on every call; nothing is kept.

#pragma once

#include <string>

namespace vexa
{

class MountPoints
{
public:
  static std::string Translate( const std::string& path );

  static std::string Rules();
};

} // namespace vexa
