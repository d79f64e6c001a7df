// vexar-map: maps the 3D points of a file, or of standard input, through a
// chain of transformation files and writes the mapped points to standard
// output (or a file), in the input's layout. The command-line face of
// vexa::PointFileMapper, for shell pipelines, GNU parallel and cluster jobs.
//
// Exit status: 0 on success (points that cannot be mapped are written as NA
// and counted on standard error), 1 when a file cannot be read or a line is
// malformed (the message names the file and the line), 2 for a wrong command
// line, 130 when interrupted.

#include "HostConsoleCli.h"

#include "base/PointMapper.h"
#include "io/PointFileMapper.h"
#include "io/XformListIO.h"
#include "system/Exception.h"
#include "system/ExitException.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace
{

// Printed on standard output only for --help; usage errors print just a hint to standard error.
const char* const Usage = "usage: vexar-map [options] [--inverse] XFORM [[--inverse] XFORM ...] [< points]\n"
                          "\n"
                          "Maps 3D points (millimetres) through the transformation files XFORM in the\n"
                          "order given, each from its reference space into its floating space, and\n"
                          "writes them in the layout they came in; every other column is copied\n"
                          "unchanged. Points that cannot be mapped are written as NA.\n"
                          "\n"
                          "  -i, --inverse          apply the next XFORM inversely\n"
                          "  --input FILE           read the points from FILE (plain or gzip), not standard input\n"
                          "  --output FILE          write to FILE (gzip if it ends in .gz), not standard output;\n"
                          "                         FILE appears only once the whole output is written\n"
                          "  --accuracy MM          accuracy of numeric inverses (default 0.01)\n"
                          "  --affine-only          use only the affine parts of the transformations\n"
                          "  --fallback-affine      map points the chain cannot map through its affine parts\n"
                          "  --threads N            threads to use (default: all processors)\n"
                          "Text input (delimited lines):\n"
                          "  --separator SEP        comma, tab or space (runs of blanks); default: from the first line\n"
                          "  --header, --no-header  whether the first line is a header; default: from the first line\n"
                          "  --columns A,B,C        the x, y and z columns, by header name or position (from 1);\n"
                          "                         default: columns named x, y, z, or the first three\n"
                          "  --na TEXT              the spelling of NA, read and written (default NA)\n"
                          "Binary input (points of three numbers in the machine's byte order):\n"
                          "  --binary double|float  read binary points instead of text\n"
                          "  --offset BYTES         bytes before the first point, copied unchanged (default 0)\n"
                          "  --count N              points to map (default: all); what follows is copied unchanged\n"
                          "  -h, --help             show this help\n"
                          "\n"
                          "Example: vexar-map --inverse warp.xform affine.xform < cells.csv > cells_mapped.csv\n";

// A wrong command line: the message goes to standard error with a hint.
struct UsageError
{
  // The text shown after "vexar-map: " on standard error.
  std::string m_Message;
};

// Whole numbers that doubles hold exactly (2^53) are the most any option takes.
constexpr double LargestNumber = 9007199254740992.0;

// Points are bytes to be passed on unchanged, also where the system would
// otherwise turn line ends into CR LF.
void
SetBinaryMode( FILE* const stream )
{
#ifdef _WIN32
  // Without this, the C runtime would translate bytes on the stream, which would corrupt binary
  // points and change text line ends.
  _setmode( _fileno( stream ), _O_BINARY );
#else
  static_cast<void>( stream );
#endif
}

// Parses a whole option value as a double within [minimum, 2^53], so it converts exactly to the
// integer types the callers cast to. For example, "4x" fails because end stops at 'x', an empty
// text fails, "inf" fails, and "-1" fails against minimum 0.
double
NumberArgument( const std::string& option, const char* text, double minimum )
{
  char* end = nullptr;
  const double value = std::strtod( text, &end );
  if ( !*text || *end || !std::isfinite( value ) || value < minimum || value > LargestNumber )
    throw UsageError{ option + " needs a number from " + std::to_string( static_cast<long long>( minimum ) ) + " to 2^53, not '" +
                      text + "'" };
  return value;
}

// Splits at every comma, keeping empty parts: "x,,z" gives {"x", "", "z"}, "a," gives {"a", ""}
// and "" gives {""}.
std::vector<std::string>
SplitCommas( const std::string& text )
{
  std::vector<std::string> parts;
  size_t start = 0;
  for ( size_t comma; ( comma = text.find( ',', start ) ) != std::string::npos; start = comma + 1 )
    parts.push_back( text.substr( start, comma - start ) );
  parts.push_back( text.substr( start ) );
  return parts;
}

struct Arguments
{
  // Transformation files in command-line order, each inverted one preceded by the marker
  // "--inverse", the form XformListIO::MakeFromStringList reads.
  std::vector<std::string> m_Xforms;
  std::string m_Input;
  std::string m_Output;
  double m_Accuracy = 0.01;
  bool m_AffineOnly = false;
  bool m_FallbackAffine = false;
  // Capped at 1e6 when parsed; 0 is kept when --threads is not given.
  int m_Threads = 0;
  bool m_Binary = false;
  // Filled by --float, --offset and --count, but used only when --binary set m_Binary.
  vexa::PointFileMapper::BinaryLayout m_BinaryLayout;
  // Text options; m_Header is set only by --header (1) or --no-header (0), otherwise left as
  // constructed.
  vexa::PointTextFormat::Options m_Text;
  bool m_Help = false;
};

// Reads argv left to right and throws UsageError on the first bad option. An argument that is
// empty, is "-", does not start with '-', or comes after "--" is taken as a transformation file.
// Repeated options overwrite earlier values, except --columns positions, which append.
Arguments
ParseArguments( const int argc, char** argv )
{
  Arguments args;
  bool pendingInverse = false;
  bool optionsEnded = false;
  for ( int i = 1; i < argc; ++i )
  {
    const std::string arg = argv[i];
    // Takes the following argument as this option's value and advances i past it, so the loop does
    // not read the value as an option.
    const auto value = [&]() -> const char*
    {
      if ( i + 1 >= argc )
        throw UsageError{ arg + " needs a value" };
      return argv[++i];
    };
    if ( optionsEnded || arg.empty() || arg[0] != '-' || arg == "-" )
    {
      args.m_Xforms.push_back( arg );
      pendingInverse = false;
    }
    else if ( arg == "--" )
      optionsEnded = true;
    else if ( arg == "-i" || arg == "--inverse" )
    {
      // A set flag here would mean an earlier --inverse had no file after it.
      if ( pendingInverse )
        throw UsageError{ arg + " must be followed by a transformation file" };
      args.m_Xforms.push_back( "--inverse" );
      pendingInverse = true;
      // The next argument is the file to invert, whatever it looks like.
      if ( i + 1 < argc )
      {
        // The file is taken even if it starts with '-', so a file named "-x" can be inverted
        // without "--".
        args.m_Xforms.push_back( argv[++i] );
        pendingInverse = false;
      }
    }
    else if ( arg == "-h" || arg == "--help" )
      args.m_Help = true;
    else if ( arg == "--input" )
      args.m_Input = value();
    else if ( arg == "--output" )
      args.m_Output = value();
    else if ( arg == "--accuracy" )
    {
      // Minimum 0 lets "0" parse, so the positivity check below gives the clearer message.
      args.m_Accuracy = NumberArgument( arg, value(), 0 );
      if ( args.m_Accuracy <= 0 )
        throw UsageError{ "--accuracy must be positive" };
    }
    else if ( arg == "--affine-only" )
      args.m_AffineOnly = true;
    else if ( arg == "--fallback-affine" )
      args.m_FallbackAffine = true;
    else if ( arg == "--threads" )
      args.m_Threads = static_cast<int>( std::min( 1e6, NumberArgument( arg, value(), 0 ) ) );
    else if ( arg == "--separator" )
    {
      const std::string sep = value();
      if ( sep == "comma" || sep == "," )
        args.m_Text.m_Separator = ',';
      else if ( sep == "tab" || sep == "\t" )
        args.m_Text.m_Separator = '\t';
      else if ( sep == "space" || sep == " " )
        args.m_Text.m_Separator = ' ';
      else
        throw UsageError{ "--separator must be comma, tab or space, not '" + sep + "'" };
    }
    else if ( arg == "--header" )
      args.m_Text.m_Header = 1;
    else if ( arg == "--no-header" )
      args.m_Text.m_Header = 0;
    else if ( arg == "--columns" )
    {
      // Columns are positions only if every part is a non-empty run of digits: "1,2,3" gives
      // positions, while "x,2,z" or "1,,3" gives names, with "2" or "" then read as a header name.
      const std::vector<std::string> columns = SplitCommas( value() );
      bool numeric = true;
      for ( const std::string& column : columns )
        numeric = numeric && !column.empty() && column.find_first_not_of( "0123456789" ) == std::string::npos;
      if ( numeric )
        for ( const std::string& column : columns )
          args.m_Text.m_ColumnPositions.push_back( static_cast<size_t>( NumberArgument( "--columns", column.c_str(), 1 ) ) );
      else
        args.m_Text.m_ColumnNames = columns;
    }
    else if ( arg == "--na" )
      args.m_Text.m_Na = value();
    else if ( arg == "--binary" )
    {
      const std::string type = value();
      if ( type != "double" && type != "float" )
        throw UsageError{ "--binary must be double or float, not '" + type + "'" };
      args.m_Binary = true;
      // Float points are chosen here; "double" leaves m_Float as constructed.
      args.m_BinaryLayout.m_Float = type == "float";
    }
    else if ( arg == "--offset" )
      args.m_BinaryLayout.m_Offset = static_cast<uint64_t>( NumberArgument( arg, value(), 0 ) );
    else if ( arg == "--count" )
      args.m_BinaryLayout.m_Count = static_cast<int64_t>( NumberArgument( arg, value(), 0 ) );
    else
      throw UsageError{ "unknown option " + arg };
  }
  // Catches --inverse as the last argument, where there was no file left to take.
  if ( pendingInverse )
    throw UsageError{ "--inverse must be followed by a transformation file" };
  return args;
}

// The exception's reason without its trailing newlines, or otherwise when it has none.
std::string
ReasonOf( const vexa::ExitException& ex, const char* otherwise )
{
  // For example, "cannot read a.xform\n\n" becomes "cannot read a.xform", and a reason of only
  // newlines falls back to otherwise.
  std::string reason = ex.Reason();
  while ( !reason.empty() && reason.back() == '\n' )
    reason.pop_back();
  return reason.empty() ? otherwise : reason;
}

// Reads the chain, builds the point mapper and the file mapper around it, and maps input to output
// in one call. It returns 1 only when the transformations cannot be read; other failures propagate
// to main as exceptions. Unmapped points and affine fallbacks are reported on standard error but
// still return 0.
int
Run( const Arguments& args )
{
  vexa::XformList chain;
  try
  {
    // Reading is done before any input or output is opened, so an unreadable transformation file
    // creates no output file.
    chain = vexa::XformListIO::MakeFromStringList( args.m_Xforms );
  }
  catch ( const vexa::ExitException& ex )
  {
    // The reason names the file that could not be read.
    std::fprintf( stderr, "vexar-map: %s\n", ReasonOf( ex, "could not read the transformations" ).c_str() );
    return 1;
  }
  const vexa::PointMapper mapper( chain, args.m_Accuracy, args.m_AffineOnly, args.m_FallbackAffine,
                                  std::numeric_limits<double>::quiet_NaN() );

  std::unique_ptr<vexa::ByteSource> input( args.m_Input.empty() ? new vexa::ByteSource() : new vexa::ByteSource( args.m_Input ) );
  // Set before the sink wraps standard output; with --output the sink opens its own file.
  if ( args.m_Output.empty() )
    SetBinaryMode( stdout );
  std::unique_ptr<vexa::ByteSink> output( args.m_Output.empty() ? new vexa::ByteSink( stdout, "standard output" )
                                                                 : new vexa::ByteSink( args.m_Output ) );
  const vexa::PointFileMapper fileMapper( mapper, args.m_Threads );
  // Only one of the text options and the binary layout is used, depending on --binary; the other
  // is ignored.
  const vexa::PointFileMapper::Result result = args.m_Binary ? fileMapper.MapBinary( *input, *output, args.m_BinaryLayout )
                                                             : fileMapper.MapText( *input, *output, args.m_Text );
  // The counts go to standard error, so they never mix with mapped points written to standard
  // output.
  if ( result.m_Counts.m_Unmapped )
    std::fprintf( stderr, "vexar-map: %llu of %llu points could not be mapped and are NA\n",
                  static_cast<unsigned long long>( result.m_Counts.m_Unmapped ),
                  static_cast<unsigned long long>( result.m_Points ) );
  if ( result.m_Counts.m_Fallbacks )
    std::fprintf( stderr, "vexar-map: %llu of %llu points were mapped through the affine parts only\n",
                  static_cast<unsigned long long>( result.m_Counts.m_Fallbacks ),
                  static_cast<unsigned long long>( result.m_Points ) );
  return 0;
}

} // namespace

// Turns every outcome into the exit status given at the top of the file: 2 for UsageError, 130 for
// CliInterrupt, and 1 for ExitException or any other std::exception.
int
main( int argc, char** argv )
{
  try
  {
    // The whole command line is parsed before --help is checked, so an error anywhere still exits
    // with status 2 even when --help is present.
    const Arguments args = ParseArguments( argc, argv );
    if ( args.m_Help )
    {
      std::fputs( Usage, stdout );
      return 0;
    }
    // SIGINT is caught only from here on, so Ctrl-C during parsing still ends the process in the
    // default way.
    vexar::CliInterrupt::Catch();
    return Run( args );
  }
  catch ( const UsageError& error )
  {
    std::fprintf( stderr, "vexar-map: %s\nTry 'vexar-map --help'.\n", error.m_Message.c_str() );
    return 2;
  }
  catch ( const vexar::CliInterrupt& )
  {
    std::fprintf( stderr, "vexar-map: interrupted\n" );
    // This handler must come before the std::exception handler, from which CliInterrupt derives;
    // otherwise an interrupt would exit with status 1.
    return 130;
  }
  catch ( const vexa::ExitException& ex )
  {
    std::fprintf( stderr, "vexar-map: %s\n", ReasonOf( ex, "failed" ).c_str() );
    return 1;
  }
  catch ( const std::exception& ex )
  {
    std::fprintf( stderr, "vexar-map: %s\n", ex.what() );
    return 1;
  }
}
