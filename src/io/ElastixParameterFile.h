// vexa::ElastixParameterFile: the entries of a parameter file of the elastix
// registration tools, such as the TransformParameters.0.txt that a
// registration writes for each of its transforms.
//
// The text is a list of entries "(Name value value ...)": a name, then any
// number of values, each a bare token (a number) or a double-quoted string,
// separated by white space. "//" starts a comment that runs to the end of
// the line; an entry may run over several lines. Names are case-sensitive
// and may appear only once. Anything else outside an entry, an entry without
// a name, an unclosed entry or string and a repeated name are syntax errors.
// Values are kept as text (strings without their quotes); the getters
// convert them. Every failure throws Exception with a message that names the
// entry (and, for syntax errors, the line) but not the file: the caller adds
// that.

#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexa
{

class ElastixParameterFile
{
public:
  // Parses text; throws Exception on a syntax error.
  explicit ElastixParameterFile( const std::string& text );

  bool Has( const std::string& name ) const { return this->m_Entries.count( name ) != 0; }

  // The values of an entry; throws Exception when it is missing.
  const std::vector<std::string>& GetValues( const std::string& name ) const;

  // The one value of an entry, or defaultValue when the entry is missing;
  // throws Exception when it has no or several values.
  std::string GetString( const std::string& name, const std::string& defaultValue ) const;

  // The values of an entry as finite numbers; count 0 takes any non-zero
  // number of them, otherwise exactly count are required. Throws Exception
  // when the entry is missing, has another number of values, or a value is
  // not a finite number.
  std::vector<double> GetNumbers( const std::string& name, const size_t count = 0 ) const;

  // As GetNumbers, or defaultValues when the entry is missing.
  std::vector<double> GetNumbers( const std::string& name, const size_t count, const std::vector<double>& defaultValues ) const;

private:
  std::map<std::string, std::vector<std::string>> m_Entries;
};

} // namespace vexa
