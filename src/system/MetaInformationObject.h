// MetaInformationObject: string key/value annotations carried by transformations (for example the
// coordinate space "SPACE" and the paths of the images a transformation was computed between).
//
// Contract: each key appears at most once; keys are ordered byte-wise. Copying copies the whole
// map. The annotations never influence any computation.

#pragma once

#include <map>
#include <string>

namespace vexa
{

class MetaInformationObject
{
public:
  MetaInformationObject() = default;
  MetaInformationObject( const MetaInformationObject& ) = default;
  MetaInformationObject& operator=( const MetaInformationObject& ) = default;
  virtual ~MetaInformationObject() = default;

  // Insert the pair, or replace the value of an existing key.
  void SetMetaInfo( const std::string& key, const std::string& value ) { m_MetaInformation[key] = value; }

  // The stored value, or `defaultValue` when the key is absent. Returned by value: a reference
  // to the default argument would dangle once the caller's temporary is gone.
  std::string GetMetaInfo( const std::string& key, const std::string& defaultValue = std::string() ) const
  {
    const auto it = m_MetaInformation.find( key );
    return ( it != m_MetaInformation.end() ) ? it->second : defaultValue;
  }

  // Take the other object's value for `key`; an absent key there leaves this object unchanged.
  void CopyMetaInfo( const MetaInformationObject& other, const std::string& key )
  {
    const auto it = other.m_MetaInformation.find( key );
    if ( it != other.m_MetaInformation.end() )
      this->SetMetaInfo( key, it->second );
  }

private:
  std::map<std::string, std::string> m_MetaInformation;
};

} // namespace vexa
