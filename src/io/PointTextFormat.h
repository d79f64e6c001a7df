// vexa::PointTextFormat: the layout of a delimited text file of points, and
// the reading and writing of one of its lines.
//
// Fields are separated by commas, by tabs, or by runs of blanks and tabs
// (leading blanks then start no field). A field that starts with a double
// quote runs to the matching quote ("" inside stands for one quote), so
// quoted names may hold separators. Three fields are the x, y and z
// coordinates; every other byte of a line is left as it is. A coordinate is
// a decimal number (as R and C write them, with an optional leading "+",
// surrounding blanks or quotes; "Inf", "NaN"), the NA spelling, or empty;
// the last two read as NaN.
//
// The layout is settled from the file's first line: the separator (a tab in
// it means tabs, else a comma commas, else blanks), whether that line is a
// header (it is when its coordinate fields are not all numbers, unless the
// options say), and the coordinate columns, given by position or by header
// name (by default the columns named x, y and z in any letter case, or the
// first three columns of a file without a header). Layout errors throw
// vexa::Exception with a message that does not name the file.
//
// Parse and AppendLine are called by many threads at once: they only read
// the format and allocate nothing (AppendLine grows the caller's string).
// Numbers are written in the shortest form that reads back to the same
// double, NaN as the NA spelling.

#pragma once

#include "numerics/FixedVector.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vexa
{

class PointTextFormat
{
public:
  using SpaceVectorType = FixedVector<3, double>;

  struct Options
  {
    // ',', '\t' or ' ' (runs of blanks and tabs); 0: from the first line.
    char m_Separator = 0;

    // 1: the first line is a header; 0: it is not; -1: from the first line.
    int m_Header = -1;

    // The x, y and z columns by header name, or by position (from 1); at
    // most one of the two is given.
    std::vector<std::string> m_ColumnNames;

    std::vector<size_t> m_ColumnPositions;

    // The spelling of NA, read and written.
    std::string m_Na = "NA";
  };

  // Where the coordinate fields of a line are, in the order of the fields.
  struct Fields
  {
    const char* m_Begin[3];
    const char* m_End[3];
  };

  // The longest number AppendLine writes.
  static constexpr size_t MaxNumberLength = 32;

  // Settles the layout from the first line [begin, end), without its line end.
  PointTextFormat( const Options& options, const char* begin, const char* end );

  bool HasHeader() const { return this->m_HasHeader; }

  // Reads the coordinates of the line [begin, end) (without its "\n"; a
  // final "\r" is not part of the last field). False when the line has too
  // few fields or a coordinate is not a number; WhyNot then says why.
  bool Parse( const char* begin, const char* end, Fields& fields, SpaceVectorType& point ) const;

  // Why Parse refuses the line [begin, end).
  std::string WhyNot( const char* begin, const char* end ) const;

  // Appends the line [begin, end) (end may include its line end) with its
  // coordinate fields replaced by point.
  void AppendLine( std::string& out, const char* begin, const char* end, const Fields& fields,
                   const SpaceVectorType& point ) const;

  // Writes value at out in the shortest form that reads back the same;
  // returns the end. Room for MaxNumberLength characters is needed.
  static char* FormatNumber( char* out, double value );

  // Reads [begin, end) as a whole number; false when it is not one.
  static bool ParseNumber( const char* begin, const char* end, double& value );

private:
  // The end of the field that starts at begin.
  const char* FieldEnd( const char* begin, const char* end ) const;

  // The start of the field after the one that ends at fieldEnd, or end.
  const char* NextField( const char* fieldEnd, const char* end ) const;

  // The fields of the line, unquoted (for the header).
  std::vector<std::string> SplitNames( const char* begin, const char* end ) const;

  // Reads a coordinate field: a number, empty or the NA spelling.
  bool ParseCoordinate( const char* begin, const char* end, double& value ) const;

  // Fixes the columns: by position, or by name from the header line.
  void SetColumns( const Options& options, const char* begin, const char* end );

  char m_Separator;

  bool m_HasHeader = false;

  std::string m_Na;

  // Field indices (from 0) in increasing order, and the coordinate each holds.
  size_t m_Positions[3];

  int m_Coordinate[3];
};

} // namespace vexa
