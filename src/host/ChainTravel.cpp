/*
 * Records the files a chain read opens and rebuilds the chain from that record in another process.
 * ReadRecording runs ChainHandle::Read inside a vexa::FileTrail. It then reads each listed file
 * again to hash it and, when embedding, to copy its bytes into raw vectors, and attaches the
 * record to the handle as the attribute "trail". Rebuild takes such a record back and checks every
 * file or embedded copy against its hash, writing embedded copies under root. Only then does it
 * read the chain again under a second FileTrail built from root and the recorded directory.
 */
#include "host/ChainTravel.h"

#include "host/ChainHandle.h"
#include "io/files/ByteHash.h"
#include "io/files/FileTrail.h"
#include "io/files/FileUtils.h"
#include "io/files/ReadError.h"

#include "system/Memory.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vexar
{

namespace
{

// The bytes of path, with their hash, read straight into a raw vector (a
// large file is held once); throws a ReadError when the file cannot be read
// whole or changes its length meanwhile.
SEXP
ReadBytes( const std::string& path, vexa::ByteHash& hash )
{
  std::ifstream file( path, std::ios::binary | std::ios::ate );
  // Opened at the end, tellg gives the length; a failed open leaves size at -1, which the check
  // below turns into a ReadError, as does a failed seek back to the start.
  const std::streamoff size = file ? static_cast<std::streamoff>( file.tellg() ) : -1;
  if ( size < 0 || !file.seekg( 0 ) )
    throw vexa::ReadError( path, "it could not be opened again to keep its bytes with the chain" );
  // The allocation runs under unwindProtect so that an R error unwinds through these C++ frames
  // rather than jumping over them; the Shield keeps the vector from R's collector until it is
  // returned.
  Rcpp::Shield<SEXP> raw( Rcpp::unwindProtect( [&]() { return Rf_allocVector( RAWSXP, static_cast<R_xlen_t>( size ) ); } ) );
  // The vector is new and untouched: large pages spare most of the faults of
  // its first touch, by the read.
  vexa::Memory::AdviseLargePages( RAW( raw ), static_cast<size_t>( size ) );
  file.read( reinterpret_cast<char*>( RAW( raw ) ), size );
  // A short gcount means the file shrank since its length was taken; anything left before end of
  // file means it grew, so either change is refused.
  if ( file.gcount() != size || file.peek() != std::ifstream::traits_type::eof() )
    throw vexa::ReadError( path, "it could not be read whole again to keep its bytes with the chain" );
  // The hash covers exactly the bytes kept, so Rebuild can check this copy against it.
  hash.Add( RAW( raw ), static_cast<size_t>( size ) );
  return raw;
}

// Writes bytes to path, making the directories above it.
void
WriteBytes( const std::string& path, const Rbyte* bytes, const size_t length, const std::string& original )
{
  vexa::FileUtils::RecursiveMkPrefixDir( path, 0700 );
  FILE* const file = fopen( path.c_str(), "wb" );
  // fclose runs whenever the file opened, even after a short write, and its own failure also
  // counts, since buffered bytes are flushed only there.
  bool written = file && ( fwrite( bytes, 1, length, file ) == length );
  if ( file )
    written = !fclose( file ) && written;
  if ( !written )
    throw vexa::ReadError( original, "its embedded copy could not be written to the temporary file " + path );
}

// The element of list called name, or R_NilValue when it has none, so that an absent field reads
// as NULL.
SEXP
Element( SEXP list, const char* name )
{
  const Rcpp::List elements( list );
  return elements.containsElementNamed( name ) ? SEXP( elements[name] ) : R_NilValue;
}

} // namespace

SEXP
ChainTravel::ReadRecording( SEXP paths, SEXP inverse, const bool embed, const int threads )
{
  std::vector<std::string> files;
  // The trail lives only for the read inside the lambda, and its list is copied out before the
  // files are opened again below.
  Rcpp::Shield<SEXP> handle(
    [&]()
    {
      vexa::FileTrail trail;
      SEXP read = ChainHandle::Read( paths, inverse, threads );
      files = trail.Files();
      return read;
    }() );

  const R_xlen_t n = static_cast<R_xlen_t>( files.size() );
  Rcpp::CharacterVector opened( n ), hashes( n );
  Rcpp::NumericVector sizes( n );
  // Without embedding this list stays empty and is never attached.
  Rcpp::List bytes( embed ? n : 0 );
  for ( R_xlen_t i = 0; i < n; ++i )
  {
    vexa::ByteHash hash;
    if ( embed )
    {
      bytes[i] = ReadBytes( files[i], hash );
      sizes[i] = static_cast<double>( Rf_xlength( bytes[i] ) );
    }
    else
    {
      if ( !vexa::ByteHash::OfFile( files[i], hash ) )
        throw vexa::ReadError( files[i], "it could not be read again to record its hash" );
      sizes[i] = static_cast<double>( std::ifstream( files[i], std::ios::binary | std::ios::ate ).tellg() );
    }
    // The path goes to R marked as in the native encoding.
    opened[i] = Rf_mkCharCE( files[i].c_str(), CE_NATIVE );
    hashes[i] = hash.Hex();
  }

  Rcpp::List trail =
    Rcpp::List::create( Rcpp::Named( "directory" ) = vexa::FileUtils::GetAbsolutePath( "" ), Rcpp::Named( "path" ) = opened,
                        Rcpp::Named( "hash" ) = hashes, Rcpp::Named( "size" ) = sizes );
  if ( embed )
    trail["bytes"] = bytes;
  Rf_setAttrib( handle, Rf_install( "trail" ), trail );
  return handle;
}

SEXP
ChainTravel::Rebuild( SEXP paths, SEXP inverse, SEXP trail, const std::string& root )
{
  const Rcpp::CharacterVector files( Element( trail, "path" ) );
  const Rcpp::CharacterVector hashes( Element( trail, "hash" ) );
  const std::string directory = Rcpp::as<std::string>( Element( trail, "directory" ) );
  SEXP bytes = Element( trail, "bytes" );
  const bool embedded = !Rf_isNull( bytes );
  // Every path needs one hash and, when bytes are kept, exactly one entry of a list of the same
  // length; anything else stops before any file is checked or written.
  if ( hashes.size() != files.size() || ( embedded && ( TYPEOF( bytes ) != VECSXP || Rf_xlength( bytes ) != files.size() ) ) )
    Rcpp::stop( "the record of the chain's files is damaged" );

  // All files are checked before the chain is read again, so a bad file fails the call before any
  // transformation is built.
  for ( R_xlen_t i = 0; i < files.size(); ++i )
  {
    const std::string path( files[i] );
    const std::string expected( hashes[i] );
    vexa::ByteHash hash;
    if ( embedded )
    {
      SEXP raw = VECTOR_ELT( bytes, i );
      if ( TYPEOF( raw ) != RAWSXP )
        Rcpp::stop( "the record of the chain's files is damaged" );
      hash.Add( RAW( raw ), static_cast<size_t>( Rf_xlength( raw ) ) );
      if ( hash.Hex() != expected )
        throw vexa::ReadError( path, "its copy kept with the chain does not match the hash recorded when it was read "
                                     "(the saved chain is damaged)" );
      // A copy is written only once its hash matches, at the place FileTrail::UnderRoot gives for
      // the recorded path under root.
      WriteBytes( vexa::FileTrail::UnderRoot( root, path ), RAW( raw ), static_cast<size_t>( Rf_xlength( raw ) ), path );
    }
    else
    {
      if ( !vexa::ByteHash::OfFile( path, hash ) )
        throw vexa::ReadError( path, "it cannot be read in this process, and the chain keeps only the paths of its files "
                                     "(embed = FALSE)" );
      if ( hash.Hex() != expected )
        throw vexa::ReadError( path, "it differs from the file the chain was read from (its bytes hash to " + hash.Hex() +
                                       ", not " + expected + ")" );
    }
  }

  // replay is a named local so that it stays in force through the read below; without embedded
  // bytes it gets an empty root and only the recorded directory.
  vexa::FileTrail replay( embedded ? root : std::string(), directory );
  return ChainHandle::Read( paths, inverse );
}

} // namespace vexar
