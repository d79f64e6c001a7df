#include "io/ITKHDF5TransformIO.h"

#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"

#ifdef VEXA_HAVE_HDF5
#include "io/ITKTransformFactory.h"
#include "io/ITKTransformFileIO.h"
#include "io/files/FileTrail.h"
#include "system/Exception.h"
#include "system/HostConsole.h"
#include "system/Memory.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <utility>
#endif

namespace vexa
{

#ifdef VEXA_HAVE_HDF5

namespace
{

// An HDF5 identifier, released with its own close function when it goes.
class Handle
{
public:
  Handle( const hid_t id, herr_t ( *close )( hid_t ) )
    : m_Id( id ),
      m_Close( close )
  {
  }

  Handle( const Handle& ) = delete;
  Handle& operator=( const Handle& ) = delete;

  ~Handle()
  {
    if ( this->m_Id >= 0 )
      this->m_Close( this->m_Id );
  }

  hid_t Get() const { return this->m_Id; }

  bool Valid() const { return this->m_Id >= 0; }

private:
  hid_t m_Id;
  herr_t ( *m_Close )( hid_t );
};

// Switches the library's printing of its error stack off while it lives, and
// restores whatever the process had set before.
class QuietErrors
{
public:
  QuietErrors()
  {
    H5Eget_auto2( H5E_DEFAULT, &this->m_Function, &this->m_Data );
    H5Eset_auto2( H5E_DEFAULT, nullptr, nullptr );
  }

  QuietErrors( const QuietErrors& ) = delete;
  QuietErrors& operator=( const QuietErrors& ) = delete;

  ~QuietErrors() { H5Eset_auto2( H5E_DEFAULT, this->m_Function, this->m_Data ); }

private:
  H5E_auto2_t m_Function = nullptr;
  void* m_Data = nullptr;
};

// The most deflate (the compression ITK's writer uses) expands its data.
constexpr hsize_t MaxExpansion = 1100;

// A variable-length string's element: its length, the address of the heap
// collection holding it and its index there.
constexpr size_t ElementBytes = 4 + 8 + 4;

// A heap collection's header and an object's header, where addresses and
// lengths are eight bytes wide; the largest collection walked (the library
// makes them 4 KiB, or as large as one object needs).
constexpr size_t HeapHeaderBytes = 16;
constexpr size_t HeapObjectHeaderBytes = 16;
constexpr uint64_t MaxHeapBytes = uint64_t( 1 ) << 20;

// Numbers are read in slabs of this many, with a chance to interrupt between.
constexpr hsize_t SlabNumbers = hsize_t( 1 ) << 17;

// One transform as the file stores it.
struct Stored
{
  std::string type;
  std::vector<double> parameters;
  std::vector<double> fixed;
};

// Reads the transforms of one open file; every failure is a ReadError.
class TransformGroupReader
{
public:
  // `located`: where the file is (path under the trail in force); `image`:
  // the file's content where it is read from memory, else null.
  TransformGroupReader( const std::string& path, const std::string& located, const hid_t file, const std::vector<char>* image )
    : m_Path( path ),
      m_Located( located ),
      m_File( file ),
      m_Image( image )
  {
  }

  std::vector<Stored> ReadAll() const
  {
    if ( !this->Linked( this->m_File, "/TransformGroup", "" ) )
      this->Fail( "", "an HDF5 file without the group /TransformGroup, which ITK's transform files have" );
    const Handle group( H5Gopen2( this->m_File, "/TransformGroup", H5P_DEFAULT ), H5Gclose );
    H5G_info_t info;
    if ( !group.Valid() || ( H5Gget_info( group.Get(), &info ) < 0 ) )
      this->Fail( "/TransformGroup", "is not a readable group" );
    if ( info.nlinks == 0 )
      this->Fail( "/TransformGroup", "holds no transform" );
    if ( info.nlinks > ITKHDF5TransformIO::MaxTransforms )
      this->Fail( "/TransformGroup", "holds " + std::to_string( info.nlinks ) + " entries, more than the " +
                                       std::to_string( ITKHDF5TransformIO::MaxTransforms ) + " transforms this reader takes" );

    std::vector<Stored> stored( static_cast<size_t>( info.nlinks ) );
    for ( size_t k = 0; k < stored.size(); ++k )
    {
      HostConsole::CheckInterrupt();
      stored[k] = this->ReadTransform( group.Get(), k );
    }
    return stored;
  }

  [[noreturn]] void Fail( const std::string& position, const std::string& why ) const
  {
    throw ReadError( this->m_Path, why, position );
  }

private:
  Stored ReadTransform( const hid_t transforms, const size_t k ) const
  {
    const std::string name = std::to_string( k );
    const std::string position = "/TransformGroup/" + name;
    if ( !this->Linked( transforms, name.c_str(), "/TransformGroup" ) )
      this->Fail( "/TransformGroup", "has no transform " + name + " (its transforms are not numbered 0, 1, ... in turn)" );
    const Handle group( H5Gopen2( transforms, name.c_str(), H5P_DEFAULT ), H5Gclose );
    if ( !group.Valid() )
      this->Fail( position, "is not a group" );

    Stored stored;
    stored.type = this->ReadString( group.Get(), "TransformType", position );
    if ( ITKTransformFactory::IsComposite( stored.type ) )
      return stored;
    stored.fixed = this->ReadNumbers( group.Get(), "TransformFixedParameters", position );
    // A field holds as many numbers as its grid (checked before they are
    // allocated) has values, which may be more than other kinds may hold.
    size_t values = 0;
    try
    {
      values = ITKTransformFactory::DisplacementFieldValues( stored.type, stored.fixed );
    }
    catch ( const Exception& ex )
    {
      this->Fail( position, ex.what() );
    }
    stored.parameters = this->ReadNumbers( group.Get(), "TransformParameters", position, values );
    return stored;
  }

  // Whether `location` has the link `name`; one that may lead out of the
  // file (soft or external), which ITK never writes, is refused.
  bool Linked( const hid_t location, const char* name, const std::string& position ) const
  {
    if ( H5Lexists( location, name, H5P_DEFAULT ) <= 0 )
      return false;
    H5L_info_t link;
    if ( ( H5Lget_info( location, name, &link, H5P_DEFAULT ) < 0 ) || ( link.type != H5L_TYPE_HARD ) )
      this->Fail( position, std::string( name ) + " is a soft or external link, which ITK never writes" );
    return true;
  }

  // The dataset `name` of `group`, which must exist.
  hid_t OpenDataset( const hid_t group, const char* name, const std::string& position ) const
  {
    if ( !this->Linked( group, name, position ) )
      this->Fail( position, std::string( "has no " ) + name );
    const hid_t dataset = H5Dopen2( group, name, H5P_DEFAULT );
    if ( dataset < 0 )
      this->Fail( position, std::string( name ) + " is not a dataset" );
    return dataset;
  }

  // A dataset's data must be in the file itself (not in external files or
  // other datasets) and stored plain or through the library's built-in
  // filters, so that reading it never opens another file or loads a filter
  // plugin.
  void CheckStorage( const hid_t dataset, const char* name, const std::string& position ) const
  {
    const Handle properties( H5Dget_create_plist( dataset ), H5Pclose );
    bool inFile = properties.Valid() && ( H5Pget_layout( properties.Get() ) != H5D_VIRTUAL ) &&
                  ( H5Pget_external_count( properties.Get() ) == 0 );
    const int filters = inFile ? H5Pget_nfilters( properties.Get() ) : -1;
    inFile = inFile && ( filters >= 0 );
    for ( int i = 0; inFile && ( i < filters ); ++i )
    {
      unsigned flags = 0;
      size_t values = 0;
      unsigned configuration = 0;
      const H5Z_filter_t filter =
        H5Pget_filter2( properties.Get(), static_cast<unsigned>( i ), &flags, &values, nullptr, 0, nullptr, &configuration );
      inFile = ( filter >= H5Z_FILTER_DEFLATE ) && ( filter <= H5Z_FILTER_SCALEOFFSET );
    }
    if ( !inFile )
      this->Fail( position, std::string( name ) +
                              " is stored outside the file or through a filter that is not built into the HDF5 library" );
  }

  // The number of elements of a dataspace of rank 0 or 1 (a null space has
  // none); higher ranks are refused.
  hsize_t ElementCount( const hid_t space, const std::string& what, const std::string& position ) const
  {
    const H5S_class_t kind = H5Sget_simple_extent_type( space );
    if ( kind == H5S_NULL )
      return 0;
    if ( kind == H5S_SCALAR )
      return 1;
    const int rank = ( kind == H5S_SIMPLE ) ? H5Sget_simple_extent_ndims( space ) : -1;
    if ( rank != 1 )
      this->Fail( position, what + " is not a list (its rank is " + std::to_string( rank ) + ")" );
    hsize_t size = 0;
    if ( H5Sget_simple_extent_dims( space, &size, nullptr ) != 1 )
      this->Fail( position, what + " has no readable size" );
    return size;
  }

  std::string ReadString( const hid_t group, const char* name, const std::string& position ) const
  {
    const Handle dataset( this->OpenDataset( group, name, position ), H5Dclose );
    this->CheckStorage( dataset.Get(), name, position );
    const Handle type( H5Dget_type( dataset.Get() ), H5Tclose );
    const Handle space( H5Dget_space( dataset.Get() ), H5Sclose );
    if ( !type.Valid() || !space.Valid() || ( H5Tget_class( type.Get() ) != H5T_STRING ) )
      this->Fail( position, std::string( name ) + " is not a string" );
    if ( this->ElementCount( space.Get(), name, position ) != 1 )
      this->Fail( position, std::string( name ) + " is not one string" );

    const Handle memory( H5Tcopy( H5T_C_S1 ), H5Tclose );
    std::string text;
    if ( H5Tis_variable_str( type.Get() ) > 0 )
    {
      if ( this->CheckedLength( dataset.Get(), name, position ) > ITKHDF5TransformIO::MaxTypeName )
        this->Fail( position, std::string( name ) + " is longer than " + std::to_string( ITKHDF5TransformIO::MaxTypeName ) +
                                " characters" );
      char* value = nullptr;
      if ( !memory.Valid() || ( H5Tset_size( memory.Get(), H5T_VARIABLE ) < 0 ) ||
           ( H5Dread( dataset.Get(), memory.Get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &value ) < 0 ) )
        this->Fail( position, std::string( name ) + " cannot be read" );
      if ( value )
      {
        text.assign( value, strnlen( value, ITKHDF5TransformIO::MaxTypeName + 1 ) );
        H5free_memory( value );
      }
    }
    else
    {
      const size_t size = H5Tget_size( type.Get() );
      if ( ( size == 0 ) || ( size > 16 * ITKHDF5TransformIO::MaxTypeName ) )
        this->Fail( position, std::string( name ) + " is a string of " + std::to_string( size ) + " bytes" );
      std::vector<char> buffer( size + 1, '\0' );
      if ( !memory.Valid() || ( H5Tset_size( memory.Get(), size ) < 0 ) ||
           ( H5Dread( dataset.Get(), memory.Get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data() ) < 0 ) )
        this->Fail( position, std::string( name ) + " cannot be read" );
      text.assign( buffer.data(), strnlen( buffer.data(), size ) );
      text.erase( text.find_last_not_of( ' ' ) + 1 );
    }
    if ( text.size() > ITKHDF5TransformIO::MaxTypeName )
      this->Fail( position,
                  std::string( name ) + " is longer than " + std::to_string( ITKHDF5TransformIO::MaxTypeName ) + " characters" );
    return text;
  }

  // A list of float or double numbers, read as doubles in slabs: at most
  // ITKTransformFileIO::MaxNumbers, or for a field (`field`: the number of
  // values its grid has) exactly that many.
  std::vector<double> ReadNumbers( const hid_t group, const char* name, const std::string& position,
                                   const size_t field = 0 ) const
  {
    const Handle dataset( this->OpenDataset( group, name, position ), H5Dclose );
    this->CheckStorage( dataset.Get(), name, position );
    const Handle type( H5Dget_type( dataset.Get() ), H5Tclose );
    const Handle space( H5Dget_space( dataset.Get() ), H5Sclose );
    if ( !type.Valid() || !space.Valid() || ( H5Tget_class( type.Get() ) != H5T_FLOAT ) ||
         ( ( H5Tget_size( type.Get() ) != 4 ) && ( H5Tget_size( type.Get() ) != 8 ) ) )
      this->Fail( position, std::string( name ) + " is not a list of float or double numbers" );
    const hsize_t count = this->ElementCount( space.Get(), name, position );
    if ( field && ( count != field ) )
      this->Fail( position, std::string( name ) + " holds " + std::to_string( count ) +
                              " numbers, but the grid of its displacement field has " + std::to_string( field ) + " values" );
    // More than other kinds may hold is read only where the file stores it:
    // unwritten data (the library's fill value) or a compression beyond
    // what deflate can reach would make a small file take any memory.
    if ( field && ( count > ITKTransformFileIO::MaxNumbers ) )
    {
      H5D_space_status_t status = H5D_SPACE_STATUS_ERROR;
      const hsize_t stored = H5Dget_storage_size( dataset.Get() );
      if ( ( H5Dget_space_status( dataset.Get(), &status ) < 0 ) || ( status != H5D_SPACE_STATUS_ALLOCATED ) ||
           ( stored < count / MaxExpansion * H5Tget_size( type.Get() ) ) )
        this->Fail( position, std::string( name ) + " holds " + std::to_string( count ) + " numbers in " +
                                std::to_string( stored ) + " bytes of the file, which cannot hold them (damaged or cut short)" );
    }
    if ( !field && ( count > ITKTransformFileIO::MaxNumbers ) )
      this->Fail( position, std::string( name ) + " holds " + std::to_string( count ) + " numbers, more than the " +
                              std::to_string( ITKTransformFileIO::MaxNumbers ) + " this reader takes" );
    std::vector<double> numbers;
    try
    {
      Memory::ResizeForWrite( numbers, static_cast<size_t>( count ) );
    }
    catch ( const std::bad_alloc& )
    {
      this->Fail( position, "there is not enough memory for the " + std::to_string( count ) + " numbers of " + name );
    }
    if ( H5Sget_simple_extent_type( space.Get() ) == H5S_SCALAR )
    {
      if ( H5Dread( dataset.Get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, numbers.data() ) < 0 )
        this->Fail( position, std::string( name ) + " cannot be read (the file is damaged or cut short)" );
      return numbers;
    }
    for ( hsize_t start = 0; start < count; start += SlabNumbers )
    {
      HostConsole::CheckInterrupt();
      hsize_t slab = std::min( SlabNumbers, count - start );
      const Handle memory( H5Screate_simple( 1, &slab, nullptr ), H5Sclose );
      if ( !memory.Valid() || ( H5Sselect_hyperslab( space.Get(), H5S_SELECT_SET, &start, nullptr, &slab, nullptr ) < 0 ) ||
           ( H5Dread( dataset.Get(), H5T_NATIVE_DOUBLE, memory.Get(), space.Get(), H5P_DEFAULT, numbers.data() + start ) < 0 ) )
        this->Fail( position, std::string( name ) + " cannot be read (the file is damaged or cut short)" );
    }
    return numbers;
  }

  // n bytes of the file's content from `offset`; false where it has none.
  bool RawBytes( const haddr_t offset, unsigned char* bytes, const size_t n ) const
  {
    if ( this->m_Image )
    {
      if ( ( offset > this->m_Image->size() ) || ( this->m_Image->size() - offset < n ) )
        return false;
      std::memcpy( bytes, this->m_Image->data() + offset, n );
      return true;
    }
    std::ifstream file( this->m_Located, std::ios::binary );
    if ( offset > static_cast<haddr_t>( std::numeric_limits<std::streamoff>::max() ) )
      return false;
    file.seekg( static_cast<std::streamoff>( offset ) );
    file.read( reinterpret_cast<char*>( bytes ), static_cast<std::streamsize>( n ) );
    return file && ( file.gcount() == static_cast<std::streamsize>( n ) );
  }

  // The length a variable-length string claims in the file, once its
  // characters are known to be where the library will look for them.
  //
  // The string's element, which must be stored contiguously in the file as
  // ITK stores it, holds the length (four bytes, little-endian: the library
  // allocates and clears that much memory, up to 4 GiB), the address of the
  // global heap collection that holds the characters, and their object's
  // index there. The library trusts the collection: it walks the objects by
  // the sizes they give, so one that does not move the walk on makes it loop
  // for ever, and it copies the object named into the memory the length
  // gave, whatever the object's own size. So the collection is walked here
  // first, as the library walks it, and the string is left to the library
  // only where every step moves on within the collection and the object
  // named is there and as long as the element says.
  uint32_t CheckedLength( const hid_t dataset, const char* name, const std::string& position ) const
  {
    const Handle properties( H5Dget_create_plist( dataset ), H5Pclose );
    const haddr_t offset = H5Dget_offset( dataset );
    unsigned char element[ElementBytes];
    if ( !properties.Valid() || ( H5Pget_layout( properties.Get() ) != H5D_CONTIGUOUS ) || ( offset == HADDR_UNDEF ) ||
         !this->RawBytes( offset, element, ElementBytes ) )
      this->Fail( position, std::string( name ) + " is not stored as ITK stores it (one string in the file's contiguous data)" );
    const uint32_t length = static_cast<uint32_t>( LittleEndian( element, 4 ) );
    const uint64_t address = LittleEndian( element + 4, 8 );
    // An empty string may have no collection at all (address 0).
    if ( ( ( length > 0 ) || ( address != 0 ) ) && !this->HeapHolds( address, LittleEndian( element + 12, 4 ), length ) )
      this->Fail( position, std::string( name ) + " cannot be read (the heap that holds its characters is damaged)" );
    return length;
  }

  // Whether the global heap collection at `address` (as the file's signature
  // at its start makes every address an offset in it) holds the object
  // `index` of `length` bytes, walking it as the library does. Addresses and
  // lengths are taken as eight bytes wide, as every file ITK writes has them.
  bool HeapHolds( const uint64_t address, const uint64_t index, const uint64_t length ) const
  {
    const Handle creation( H5Fget_create_plist( this->m_File ), H5Pclose );
    size_t addressBytes = 0;
    size_t lengthBytes = 0;
    if ( !creation.Valid() || ( H5Pget_sizes( creation.Get(), &addressBytes, &lengthBytes ) < 0 ) || ( addressBytes != 8 ) ||
         ( lengthBytes != 8 ) || ( index == 0 ) )
      return false;
    // The collection: "GCOL", version 1, three reserved bytes and its size,
    // then objects of a 16-byte header (index, reference count, reserved,
    // size) and their data padded to 8 bytes; index 0 is the free space,
    // whose size counts its header and is not padded.
    unsigned char header[HeapHeaderBytes];
    if ( !this->RawBytes( address, header, HeapHeaderBytes ) || ( std::memcmp( header, "GCOL\1", 5 ) != 0 ) )
      return false;
    const uint64_t size = LittleEndian( header + 8, 8 );
    if ( ( size < HeapHeaderBytes ) || ( size > MaxHeapBytes ) )
      return false;
    std::vector<unsigned char> heap( static_cast<size_t>( size ) );
    if ( !this->RawBytes( address, heap.data(), heap.size() ) )
      return false;
    uint64_t found = 0;
    bool named = false;
    for ( size_t at = HeapHeaderBytes; at < heap.size(); )
    {
      const size_t left = heap.size() - at;
      // Too little room for a header is free space to the end.
      if ( left < HeapObjectHeaderBytes )
        break;
      const uint64_t object = LittleEndian( &heap[at], 2 );
      const uint64_t bytes = LittleEndian( &heap[at + 8], 8 );
      uint64_t step = bytes;
      if ( object > 0 )
        step = ( bytes > left - HeapObjectHeaderBytes ) ? left + 1 : HeapObjectHeaderBytes + ( bytes + 7 ) / 8 * 8;
      if ( ( step < HeapObjectHeaderBytes ) || ( step > left ) )
        return false;
      // A later object of the same index replaces an earlier one, as in the
      // library's table.
      if ( object == index )
      {
        named = true;
        found = bytes;
      }
      at += static_cast<size_t>( step );
    }
    return named && ( found == length );
  }

  static uint64_t LittleEndian( const unsigned char* bytes, const size_t n )
  {
    uint64_t value = 0;
    for ( size_t i = n; i-- > 0; )
      value = ( value << 8 ) | bytes[i];
    return value;
  }

  const std::string& m_Path;
  const std::string& m_Located;
  hid_t m_File;
  const std::vector<char>* m_Image;
};

// File access without HDF5's file locking, where the library has the switch:
// the file is only read, and locking fails on some network and read-only
// file systems.
hid_t
MakeFileAccess()
{
  const hid_t access = H5Pcreate( H5P_FILE_ACCESS );
#if H5_VERSION_GE( 1, 12, 1 ) || ( ( H5_VERS_MAJOR == 1 ) && ( H5_VERS_MINOR == 10 ) && ( H5_VERS_RELEASE >= 7 ) )
  if ( access >= 0 )
    H5Pset_file_locking( access, false, true );
#endif
  return access;
}

// The (decompressed) content of a file, read in chunks with a chance to
// interrupt between.
std::vector<char>
ReadContent( CompressedStream& stream, const std::string& path )
{
  constexpr size_t Chunk = size_t( 1 ) << 20;
  std::vector<char> content;
  for ( ;; )
  {
    HostConsole::CheckInterrupt();
    const size_t used = content.size();
    if ( used >= ITKHDF5TransformIO::MaxCompressedBytes )
      throw ReadError( path, "larger than " + std::to_string( ITKHDF5TransformIO::MaxCompressedBytes >> 20 ) +
                               " MiB once decompressed; decompress it to read it" );
    content.resize( used + Chunk );
    const long got = stream.Read( content.data() + used, 1, Chunk );
    if ( got < 0 )
      throw ReadError( path, "the compressed data cannot be decoded (corrupt or cut short)" );
    content.resize( used + static_cast<size_t>( got ) );
    if ( got == 0 )
      return content;
  }
}

std::vector<Stored>
ReadStored( CompressedStream& stream, const std::string& path )
{
  const QuietErrors quiet;
  const Handle access( MakeFileAccess(), H5Pclose );
  // The HDF5 library opens a large plain file by its name, past the file
  // layer: where it is found and that it was read are the trail's, as the
  // layer does it.
  const std::string located = FileTrail::Locate( path );
  std::string name = located;
  std::vector<char> image;
  struct stat status;
  const bool fromMemory =
    stream.IsCompressed() || ( ( stat( located.c_str(), &status ) == 0 ) &&
                               ( static_cast<uint64_t>( status.st_size ) <= ITKHDF5TransformIO::MaxInMemoryBytes ) );
  if ( fromMemory )
  {
    // The content is read from memory, as a file image (which the library
    // copies). Its name must not exist as a file: one below the path, which
    // names a file or nothing, never does.
    image = ReadContent( stream, path );
    if ( !access.Valid() || ( H5Pset_fapl_core( access.Get(), 1 << 20, false ) < 0 ) ||
         ( H5Pset_file_image( access.Get(), image.data(), image.size() ) < 0 ) )
      throw ReadError( path, "the content cannot be handed to the HDF5 library" );
    name = path + "/in-memory";
  }
  stream.Close();

  const Handle file( H5Fopen( name.c_str(), H5F_ACC_RDONLY, access.Valid() ? access.Get() : H5P_DEFAULT ), H5Fclose );
  if ( !file.Valid() )
    throw ReadError( path, "the HDF5 library cannot open it (not HDF5, damaged or cut short)" );
  FileTrail::NoteOpened( path );
  return TransformGroupReader( path, located, file.Get(), fromMemory ? &image : nullptr ).ReadAll();
}

std::string
TransformPosition( const size_t k )
{
  return "/TransformGroup/" + std::to_string( k );
}

// Moves the k-th transform's parameters into the transformation made.
Xform::SmartConstPtr
MakeStored( const std::string& path, std::vector<Stored>& stored, const size_t k )
{
  if ( ITKTransformFactory::IsComposite( stored[k].type ) )
    throw ReadError( path, "a " + stored[k].type + " that is not the file's first transform is not read",
                     TransformPosition( k ) );
  try
  {
    return ITKTransformFactory::Make( stored[k].type, std::move( stored[k].parameters ), stored[k].fixed );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( path, ex.what(), TransformPosition( k ) );
  }
}

} // namespace

bool
ITKHDF5TransformIO::Available()
{
  return true;
}

std::vector<Xform::SmartConstPtr>
ITKHDF5TransformIO::Read( CompressedStream& stream, const std::string& path, const size_t pick )
{
  std::vector<Stored> stored = ReadStored( stream, path );
  const std::string count = std::to_string( stored.size() );

  if ( ITKTransformFactory::IsComposite( stored[0].type ) )
  {
    if ( pick )
      throw ReadError( path, "the file holds a " + stored[0].type + ", whose components apply together: no transform " +
                               std::to_string( pick ) + " of it is picked" );
    if ( stored.size() == 1 )
      throw ReadError( path, stored[0].type + " has no components", TransformPosition( 0 ) );
    // The component listed last applies first.
    std::vector<Xform::SmartConstPtr> sequence;
    for ( size_t k = stored.size(); k-- > 1; )
      sequence.push_back( MakeStored( path, stored, k ) );
    return sequence;
  }

  if ( ( stored.size() > 1 ) && !pick )
    throw ReadError( path, "the file holds a list of " + count + " independent transforms, not a composite: pick one with '" +
                             path + "#k', k from 1 to " + count );
  if ( pick > stored.size() )
    throw ReadError( path, "the file holds " + count + " transforms, so there is no transform " + std::to_string( pick ) );
  return std::vector<Xform::SmartConstPtr>( 1, MakeStored( path, stored, pick ? pick - 1 : 0 ) );
}

#else

bool
ITKHDF5TransformIO::Available()
{
  return false;
}

std::vector<Xform::SmartConstPtr>
ITKHDF5TransformIO::Read( CompressedStream&, const std::string& path, const size_t )
{
  throw ReadError( path, "an HDF5 file, and HDF5 support was not built into this copy of vexar (the HDF5 library was not "
                         "found when it was installed); install the HDF5 library (such as Debian's libhdf5-dev) and "
                         "reinstall vexar, or have ITK write the transform as a .tfm text file" );
}

#endif

std::vector<Xform::SmartConstPtr>
ITKHDF5TransformIO::Read( const std::string& path, const size_t pick )
{
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    throw ReadError( path, "cannot be opened" );
  return Read( stream, path, pick );
}

} // namespace vexa
