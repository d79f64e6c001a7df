// vexa::FileUtils: directory chains and path forms for the file layer.
//
// On input both "/" and "\" separate path components; paths that this code
// composes use the platform's separator (a backslash on Windows, a slash
// elsewhere). Paths of any length are handled; a path the system cannot use
// makes the failing system call fail, and its result is returned.

#pragma once

#include <cstdio>
#include <string>

namespace vexa
{

class FileUtils
{
public:
  // Creates every directory that is a proper prefix of path (all but the last
  // component), from the root down. Existing directories are not an error.
  // Returns 0, or the result of the first directory creation that failed
  // (the directories made before it stay in place).
  static int RecursiveMkPrefixDir( const std::string& path, const int permissions );

  // RecursiveMkPrefixDir, then the directory path itself; returns the result
  // of the first call that failed, or of the last directory creation.
  static int RecursiveMkDir( const std::string& path, const int permissions );

  // The path itself when it begins with the separator, else the current
  // working directory (empty when it cannot be obtained), a separator unless
  // the directory ends with one, and the path.
  static std::string GetAbsolutePath( const std::string& path );

  // The part after the last separator, after removing suffix from the end of
  // path when suffix is not empty and path ends with it.
  static std::string Basename( const std::string& path, const std::string& suffix = std::string() );

  // A read-only descriptor of path (not inherited by child processes), or -1.
  // Opening does not wait for a writer when path is a FIFO, which would
  // otherwise block for ever; reading one without a writer finds its end.
  static int OpenForReading( const std::string& path );

  // The same as a standard file stream in mode "rb", or null.
  static FILE* OpenStreamForReading( const std::string& path );
};

} // namespace vexa
