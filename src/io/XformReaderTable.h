// vexa::XformReaderTable: the transformation file formats and their readers,
// one row per format.
//
// Read takes a path that the caller has translated by the mount-point rules
// and reads it as follows. A directory is identified by FileFormat (a
// studylist, a study or nothing). A file is opened once (through
// CompressedStream, so that compressed data is decompressed in the same
// pass), its head (FileFormat::HeadBytes) is read once and FileFormat
// identifies it from that head; the stream then goes back to the start of the
// content (replaying the bytes it kept, CompressedStream::Keep: not
// reopening, not decoding again) and the row of the format reads the
// transformations from it. So every file that the caller names is opened
// once; a studylist's two archives are opened once each.
//
// A row names its format by its FileFormatID. A format that FileFormat does
// not identify has a row with FORMAT_UNKNOWN and a sniff: it is asked, in
// table order, about every file that FileFormat calls unknown, with the head
// already read; the first that claims it reads it. So a new format is a
// reader file and one row.
//
// A row reads the whole sequence of transformations that the file applies to
// a point, first applied first (a composite, an elastix chain of initial
// transforms: several; otherwise one). Formats that are recognised but not
// read (images other than displacement fields, elastix's TOML form) have
// rows that say so. Every
// failure, of the table or of a reader, throws ReadError for the file that
// failed; a path of the form "<file>#<k>" that names nothing as a whole
// picks the k-th transform of an ITK text or HDF5 file's list.

#pragma once

#include "base/Xform.h"
#include "io/files/CompressedStream.h"
#include "io/files/FileFormat.h"

#include <string>
#include <vector>

namespace vexa
{

class XformReaderTable
{
public:
  using SequenceType = std::vector<Xform::SmartConstPtr>;

  // What a row is given: the path (translated), its format, and for a file
  // its head and its content, open and back at the start (not valid for a
  // directory).
  struct Source
  {
    std::string m_Path;
    FileFormatID m_Format = FORMAT_MISSING;
    std::string m_Head;
    CompressedStream m_Content;
  };

  struct Row
  {
    // The format this row reads; FORMAT_UNKNOWN for a format that FileFormat
    // does not identify, which m_Sniff then recognises.
    FileFormatID m_Format;

    // Whether the head of a file FileFormat calls unknown is of this row's
    // format; null for rows of an identified format.
    bool ( *m_Sniff )( const std::string& head );

    // The transformations of the file; throws ReadError when it cannot read them.
    SequenceType ( *m_Read )( Source& source );
  };

  // The rows, in the order they are asked.
  static const std::vector<Row>& Rows();

  // The transformations of the file or directory at path, first applied first.
  static SequenceType Read( const std::string& path );
};

} // namespace vexa
