// String helpers shared by the file layer.
//
// All functions are reentrant and allocate only their results. Searches scan
// from the left; a replacement continues directly after the text it inserted,
// so inserted text is never matched again by the same search.

#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vexa
{

// Byte comparison that accepts null strings: null sorts before every string
// (two nulls are equal), so the result is <0, 0 or >0 as for strcmp.
int StrCmp( const char* a, const char* b );

// First occurrence of the terminated string `needle` inside the first `length`
// bytes of `text`, which need not be terminated (a match may end exactly at
// `length`). Null for a length of 0 or no match; `text` itself for an empty needle.
const char* StrNStr( const char* text, const size_t length, const char* needle );

// Every occurrence of `search` replaced by `replacement`; an empty search
// string leaves the text unchanged.
std::string StrReplace( const std::string& text, const std::string& search, const std::string& replacement );

// Applies the rules in the map's order (ascending search strings). Without
// replaceAll only the first occurrence of each search string is replaced;
// with it, the first occurrence is replaced again and again, each time
// searching from the start of the text, until none is left. A rule with an
// empty search string does nothing; a replace-all rule whose replacement
// contains its own search string, which would never finish that way, makes one
// left-to-right pass as StrReplace does.
std::string StrReplaceByRules( const std::string& text, const std::map<std::string, std::string>& rules,
                               const bool replaceAll = false );

// Blanks and colons replaced by underscores.
std::string StrMakeLegalInPath( const std::string& text );

// Pieces between the characters of `separators`, in order, including empty
// pieces at adjacent, leading or trailing separators; empty for an empty text.
std::vector<std::string> StrSplit( const std::string& text, const std::string& separators );

} // namespace vexa
