// vexa::FileTrail: the files a read opens, recorded so that the same read can
// be made again elsewhere from their bytes.
//
// While a recording trail lives, every file that FileUtils opens for reading
// on the constructing thread (and every external decompressor's file) is noted
// by its absolute path, once, in the order of first opening. A replaying
// trail makes the file layer look for each path somewhere else: relative
// paths are taken from the directory the recording was made in (not from the
// current one), and, with a root, an absolute path P is looked for at
// root + P, colons removed (the form in which the recorded files were laid
// out there). Directories and compressed variants are therefore found as
// they were found when recording, as far as the recorded files make them.
// Without a trail paths are used as given.
//
// Trails nest: the newest one on a thread is in force until it ends. A trail
// ends with its scope and must end on the thread that made it.

#pragma once

#include <string>
#include <vector>

namespace vexa
{

class FileTrail
{
public:
  // Starts recording on this thread.
  FileTrail();

  // Starts replaying on this thread: relative paths from directory, absolute
  // ones under root (as they are when root is empty).
  FileTrail( std::string root, std::string directory );

  FileTrail( const FileTrail& ) = delete;
  FileTrail& operator=( const FileTrail& ) = delete;

  ~FileTrail();

  // The absolute paths of the files opened while recording.
  const std::vector<std::string>& Files() const { return this->m_Files; }

  // Where the file layer looks for path under the trail in force.
  static std::string Locate( const std::string& path );

  // Notes that path was opened for reading, when a recording is in force.
  static void NoteOpened( const std::string& path );

  // The form of an absolute path under a replay root.
  static std::string UnderRoot( const std::string& root, const std::string& absolute );

private:
  bool m_Recording;

  std::string m_Root;

  std::string m_Directory;

  std::vector<std::string> m_Files;

  FileTrail* m_Previous;
};

} // namespace vexa
