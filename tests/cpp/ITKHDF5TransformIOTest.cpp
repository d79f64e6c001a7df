/*
 * Tests ITKHDF5TransformIO, which reads ITK transform files stored in HDF5. Fixture files are read
 * into an XformList and compared with points ITK computed. Other files are written on the spot by
 * HDF5Writer through the HDF5 C library, laying out /TransformGroup/k groups as ITK does or in
 * ways ITK never does. ReadFailure catches the ReadError a refused file must throw, and the tests
 * compare its path, position and reason. Further tests cover picking from lists, compressed files,
 * damaged bytes and the library's error-printing state.
 */
#include "io/ITKHDF5TransformIO.h"

#include "base/AffineXform.h"
#include "base/OrientedBSplineXform.h"
#include "io/ITKTransformFileIO.h"
#include "io/XformIO.h"
#include "io/files/ReadError.h"

#include "support/ITKFixtures.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;
using vexa::test::Point3;

std::string
HDF5Fixture( const std::string& name )
{
  return vexa::test::ITKFixturePath( name, "itk-hdf5" );
}

std::string
FileBytes( const std::string& path )
{
  std::ifstream stream( path, std::ios::binary );
  // Reads the whole file as bytes so tests can cut, damage or recompress a fixture.
  return std::string( std::istreambuf_iterator<char>( stream ), std::istreambuf_iterator<char>() );
}

std::vector<double>
ParametersOf( const Xform::SmartConstPtr& xform )
{
  Vector<double> v;
  xform->GetParamVector( v );
  // Copies the Dim parameters into a std::vector so two transforms' parameters compare with ==.
  return std::vector<double>( v.Elements, v.Elements + v.Dim );
}

XformList
ChainOf( const std::string& path )
{
  XformList chain;
  // Each transform is added in the order Read returns it; the composite test shows this is the
  // order they apply, not the order listed in the file.
  for ( const Xform::SmartConstPtr& xform : ITKHDF5TransformIO::Read( path ) )
    chain.Add( xform );
  return chain;
}

// The ReadError that reading path throws; fails the test when there is none.
ReadError
ReadFailure( const std::string& path, const size_t pick = 0 )
{
  try
  {
    const std::vector<Xform::SmartConstPtr> sequence = ITKHDF5TransformIO::Read( path, pick );
    // Reaching here means the file was read; ADD_FAILURE records that without leaving, so the
    // function can still return an error.
    ADD_FAILURE() << path << " was read (" << sequence.size() << " transforms)";
  }
  catch ( const ReadError& error )
  {
    return error;
  }
  // Reached only after the failure above has been recorded; the caller's checks then run against
  // this error.
  return ReadError( path, "read" );
}

// Writes HDF5 files in ITK's layout, or in ways ITK never writes them.
class HDF5Writer
{
public:
  // Creates the file or truncates an existing one. The link properties create intermediate groups,
  // so writing /TransformGroup/0/TransformType also makes /TransformGroup and /TransformGroup/0.
  explicit HDF5Writer( const std::string& path )
    : m_File( H5Fcreate( path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT ) ),
      m_Links( H5Pcreate( H5P_LINK_CREATE ) )
  {
    H5Pset_create_intermediate_group( this->m_Links, 1 );
  }

  // Closes the properties and then the file; Make scopes the writer so this runs before the file
  // is read.
  ~HDF5Writer()
  {
    H5Pclose( this->m_Links );
    H5Fclose( this->m_File );
  }

  void Group( const std::string& path )
  {
    // Creates an empty group and closes its handle at once.
    H5Gclose( H5Gcreate2( this->m_File, path.c_str(), this->m_Links, H5P_DEFAULT, H5P_DEFAULT ) );
  }

  // Numbers of the given file type in a dataspace of the given extent (one
  // dimension of their count by default).
  void Numbers( const std::string& path, const std::vector<double>& values, const hid_t type = H5T_IEEE_F64LE,
                std::vector<hsize_t> extent = {} )
  {
    // With no extent given, the dataset is a list as long as the values.
    if ( extent.empty() )
      extent.push_back( values.size() );
    const hid_t space = H5Screate_simple( static_cast<int>( extent.size() ), extent.data(), nullptr );
    const hid_t dataset = H5Dcreate2( this->m_File, path.c_str(), type, space, this->m_Links, H5P_DEFAULT, H5P_DEFAULT );
    // With no values, such as an empty fixed-parameter list, the dataset is made and nothing is
    // written. Otherwise the library converts the native doubles into the file type, so the same
    // values can be stored as big-endian floats or integers.
    if ( !values.empty() )
      H5Dwrite( dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data() );
    H5Dclose( dataset );
    H5Sclose( space );
  }

  // A list of `count` numbers that are never written, stored in chunks, so
  // that the file stays small whatever its extent says.
  void Promised( const std::string& path, const hsize_t count )
  {
    const hsize_t chunk = 1024;
    const hid_t space = H5Screate_simple( 1, &count, nullptr );
    const hid_t properties = H5Pcreate( H5P_DATASET_CREATE );
    // Chunked storage allocates nothing for chunks never written, so the dataset claims count
    // numbers while the file stores 0 bytes of them.
    H5Pset_chunk( properties, 1, &chunk );
    const hid_t dataset = H5Dcreate2( this->m_File, path.c_str(), H5T_IEEE_F64LE, space, this->m_Links, properties, H5P_DEFAULT );
    H5Dclose( dataset );
    H5Pclose( properties );
    H5Sclose( space );
  }

  void SoftLink( const std::string& target, const std::string& path )
  {
    H5Lcreate_soft( target.c_str(), this->m_File, path.c_str(), this->m_Links, H5P_DEFAULT );
  }

  // A list of `count` doubles whose data lives in the file `outside`.
  void External( const std::string& path, const hsize_t count, const std::string& outside )
  {
    const hid_t space = H5Screate_simple( 1, &count, nullptr );
    const hid_t properties = H5Pcreate( H5P_DATASET_CREATE );
    // The data is count doubles of 8 bytes each, read from offset 0 of `outside`; the external
    // case uses 12 numbers and a 96-byte file.
    H5Pset_external( properties, outside.c_str(), 0, count * 8 );
    const hid_t dataset = H5Dcreate2( this->m_File, path.c_str(), H5T_IEEE_F64LE, space, this->m_Links, properties, H5P_DEFAULT );
    H5Dclose( dataset );
    H5Pclose( properties );
    H5Sclose( space );
  }

  // One string, variable-length as ITK writes it, or of fixed length.
  void Text( const std::string& path, const std::string& text, const bool variable = true )
  {
    const hid_t type = H5Tcopy( H5T_C_S1 );
    H5Tset_size( type, variable ? H5T_VARIABLE : text.size() );
    const hsize_t one = 1;
    const hid_t space = H5Screate_simple( 1, &one, nullptr );
    const hid_t dataset = H5Dcreate2( this->m_File, path.c_str(), type, space, this->m_Links, H5P_DEFAULT, H5P_DEFAULT );
    const char* pointer = text.c_str();
    // A variable-length string is written through a pointer to its char pointer; a fixed-length
    // one writes text.size() characters with no terminator.
    H5Dwrite( dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, variable ? static_cast<const void*>( &pointer ) : pointer );
    H5Dclose( dataset );
    H5Sclose( space );
    H5Tclose( type );
  }

  // Transform k as ITK writes it.
  void Transform( const int k, const std::string& type, const std::vector<double>& parameters, const std::vector<double>& fixed )
  {
    // Each transform sits in a group named by its number k under /TransformGroup.
    const std::string group = "/TransformGroup/" + std::to_string( k ) + "/";
    this->Text( group + "TransformType", type );
    this->Numbers( group + "TransformParameters", parameters );
    this->Numbers( group + "TransformFixedParameters", fixed );
  }

private:
  hid_t m_File;
  hid_t m_Links;
};

// A matrix of diag(2, 3, 4) and a translation of (1, 2, 3); with centre Origin it maps (1, 1, 1)
// to (2 + 1, 3 + 2, 4 + 3) = (3, 5, 7).
const std::vector<double> Scaling = { 2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3 };
const std::vector<double> Origin = { 0, 0, 0 };

// The fixed parameters of a field of 2 x 3 x 4 voxels, with the size
// `size` along x, spacing `spacing` along y.
std::vector<double>
FieldGrid( const double size = 2, const double spacing = 1 )
{
  // 2 x 3 x 4 = 24 voxels of three components each gives the 72 parameter values the field cases
  // use. The remaining entries are origin, spacing and an identity direction, in the order the
  // reader's message names them.
  return { size, 3, 4, 0, 0, 0, 1, spacing, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
}

class ITKHDF5TransformIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // A file made by `write`.
  std::string Make( const std::string& name, const std::function<void( HDF5Writer& )>& write ) const
  {
    const std::string path = this->PathOf( name );
    {
      HDF5Writer writer( path );
      // The writer leaves scope before the path is returned, closing the file.
      write( writer );
    }
    return path;
  }
};

TEST_F( ITKHDF5TransformIOTest, EveryKindMapsAsITKMapsIt )
{
  ASSERT_TRUE( ITKHDF5TransformIO::Available() );
  // Nine linear kinds and eleven older ones, B-splines of both kinds in
  // double and float, a composite of three, and displacement fields in
  // double and float: alone, after an affine (ANTs' Composite.h5) and
  // before the affine's inverse (InverseComposite.h5, with the inverse
  // field ITK wrote).
  size_t compared = 0;
  for ( const vexa::test::ITKExpectedPoint& row : vexa::test::ReadITKExpected( "itk-hdf5" ) )
  {
    SCOPED_TRACE( row.file );
    const XformList chain = ChainOf( HDF5Fixture( row.file ) );
    Point3 v = row.point;
    // A NaN expected x marks a point ITK could not map, so ApplyInPlace must report failure; float
    // transforms are compared to 1e-5 and double ones to 1e-9.
    if ( std::isnan( row.expected[0] ) )
    {
      EXPECT_FALSE( chain.ApplyInPlace( v ) );
    }
    else
    {
      EXPECT_TRUE( chain.ApplyInPlace( v ) );
      ExpectPointNear( row.expected, v, row.isFloat ? 1e-5 : 1e-9 );
    }
    ++compared;
  }
  // Rows counted: 8 for each of 45 linear, older, B-spline and composite files, plus 2 x (8 + 8 +
  // 6) = 44 for the field files, 404 in all. A lost or extra row fails the test.
  EXPECT_EQ( 8u * ( 2 * 9 + 2 * 11 + 2 * 2 + 1 ) + 2u * ( 8 + 8 + 6 ), compared );
}

TEST_F( ITKHDF5TransformIOTest, CompositeComponentsApplyLastListedFirst )
{
  const std::vector<Xform::SmartConstPtr> sequence = ITKHDF5TransformIO::Read( HDF5Fixture( "composite_double.h5" ) );
  ASSERT_EQ( 3u, sequence.size() );
  // Listed: affine, B-spline, Euler; the Euler rotation applies first.
  const auto* euler = dynamic_cast<const AffineXform*>( sequence[0].GetConstPtr() );
  const auto* affine = dynamic_cast<const AffineXform*>( sequence[2].GetConstPtr() );
  ASSERT_TRUE( euler && affine );
  EXPECT_TRUE( dynamic_cast<const OrientedBSplineXform*>( sequence[1].GetConstPtr() ) );
  // The Euler and affine transforms both read as AffineXform, so their matrices tell them apart:
  // the Euler's first entry stays within 0.01 of 1, and the affine's is more than 0.05 from it.
  EXPECT_LT( std::fabs( euler->GetMatrix()[0][0] - 1 ), 0.01 );
  EXPECT_GT( std::fabs( affine->GetMatrix()[0][0] - 1 ), 0.05 );
  // The same transforms as ITK's text file of the composite holds.
  const std::vector<Xform::SmartConstPtr> text = ITKTransformFileIO::Read( vexa::test::ITKFixturePath( "composite_double.tfm" ) );
  ASSERT_EQ( 3u, text.size() );
  // The parameters must equal those read from the text fixture, number for number.
  for ( size_t i = 0; i < 3; ++i )
    EXPECT_EQ( ParametersOf( text[i] ), ParametersOf( sequence[i] ) );
}

TEST_F( ITKHDF5TransformIOTest, ReadsWhatITKMightWriteOtherwise )
{
  const struct
  {
    const char* what;
    std::function<void( HDF5Writer& )> write;
  } cases[] = {
    { "ITK's layout", []( HDF5Writer& w ) { w.Transform( 0, "AffineTransform_double_3_3", Scaling, Origin ); } },
    { "float numbers",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "AffineTransform_float_3_3" );
        // The parameters are stored as big-endian floats and the fixed parameters as little-endian
        // floats, so both byte orders are read.
        w.Numbers( "/TransformGroup/0/TransformParameters", Scaling, H5T_IEEE_F32BE );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin, H5T_IEEE_F32LE );
      } },
    { "a type name of fixed length",
      []( HDF5Writer& w )
      {
        // false stores the type name as a fixed-length string.
        w.Text( "/TransformGroup/0/TransformType", "AffineTransform_double_3_3", false );
        w.Numbers( "/TransformGroup/0/TransformParameters", Scaling );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin );
      } },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.what );
    // Every case must map (1, 1, 1) to (3, 5, 7).
    Point3 v = MakePoint( 1, 1, 1 );
    ASSERT_TRUE( ChainOf( this->Make( "case.h5", c.write ) ).ApplyInPlace( v ) );
    ExpectPointNear( MakePoint( 3, 5, 7 ), v, 1e-12 );
  }
}

TEST_F( ITKHDF5TransformIOTest, RefusesWhatITKNeverWritesNamingTheFault )
{
  // 3000 numbers, far more than the 12 an affine takes.
  const std::vector<double> many( 3 * 1000, 0.0 );
  const struct
  {
    const char* position;
    const char* why;
    std::function<void( HDF5Writer& )> write;
  } cases[] = {
    { "", "an HDF5 file without the group /TransformGroup, which ITK's transform files have",
      []( HDF5Writer& w ) { w.Numbers( "/Other", Origin ); } },
    { "/TransformGroup", "holds no transform", []( HDF5Writer& w ) { w.Group( "/TransformGroup" ); } },
    { "", "/TransformGroup is a soft or external link, which ITK never writes",
      []( HDF5Writer& w )
      {
        // The transform lives under /Real, and /TransformGroup is only a soft link to it.
        w.Text( "/Real/0/TransformType", "AffineTransform_double_3_3" );
        w.Numbers( "/Real/0/TransformParameters", Scaling );
        w.Numbers( "/Real/0/TransformFixedParameters", Origin );
        w.SoftLink( "/Real", "/TransformGroup" );
      } },
    { "/TransformGroup/0",
      "TransformParameters is stored outside the file or through a filter that is not built into the HDF5 library",
      [this]( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "AffineTransform_double_3_3" );
        // The 12 parameters live in a 96-byte file of zeros beside this one; the lambda captures
        // this to write that file.
        w.External( "/TransformGroup/0/TransformParameters", 12, this->WritePlain( "outside.bin", std::string( 96, '\0' ) ) );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin );
      } },
    { "/TransformGroup", "has no transform 1 (its transforms are not numbered 0, 1, ... in turn)",
      []( HDF5Writer& w )
      {
        // Transforms 0 and 2 are written with no transform 1 between them.
        w.Transform( 0, "AffineTransform_double_3_3", Scaling, Origin );
        w.Transform( 2, "AffineTransform_double_3_3", Scaling, Origin );
      } },
    { "/TransformGroup/0", "TransformType is not a string",
      []( HDF5Writer& w )
      {
        // A number stands where the type name should be.
        w.Numbers( "/TransformGroup/0/TransformType", { 1 } );
        w.Numbers( "/TransformGroup/0/TransformParameters", Scaling );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin );
      } },
    { "/TransformGroup/0", "TransformType is not a dataset",
      []( HDF5Writer& w ) { w.Group( "/TransformGroup/0/TransformType" ); } },
    { "/TransformGroup/0", "TransformParameters is not a list (its rank is 2)",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "AffineTransform_double_3_3" );
        // Twelve numbers are stored as a 4 x 3 array of rank 2.
        w.Numbers( "/TransformGroup/0/TransformParameters", Scaling, H5T_IEEE_F64LE, { 4, 3 } );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin );
      } },
    { "/TransformGroup/0", "TransformFixedParameters is not a list of float or double numbers",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "AffineTransform_double_3_3" );
        w.Numbers( "/TransformGroup/0/TransformParameters", Scaling );
        // The fixed parameters are stored as 32-bit integers.
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin, H5T_STD_I32LE );
      } },
    { "/TransformGroup/0", "has no TransformFixedParameters",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "AffineTransform_double_3_3" );
        w.Numbers( "/TransformGroup/0/TransformParameters", Scaling );
      } },
    { "/TransformGroup/0", "TransformParameters holds 16777217 numbers, more than the 16777216 this reader takes",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "BSplineTransform_double_3_3" );
        // One number past ITKTransformFileIO::MaxNumbers is declared but never written.
        w.Promised( "/TransformGroup/0/TransformParameters", ITKTransformFileIO::MaxNumbers + 1 );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", Origin );
      } },
    // A field's parameters are checked against its grid before they are
    // allocated.
    { "/TransformGroup/0", "TransformParameters holds 16777217 numbers, but the grid of its displacement field has 72 values",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "DisplacementFieldTransform_double_3_3" );
        // FieldGrid() describes 72 values, and the message names that grid rather than the general
        // limit.
        w.Promised( "/TransformGroup/0/TransformParameters", ITKTransformFileIO::MaxNumbers + 1 );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", FieldGrid() );
      } },
    // A small file whose field's values are never written would take any
    // memory.
    { "/TransformGroup/0",
      "TransformParameters holds 16908288 numbers in 0 bytes of the file, which cannot hold them (damaged or cut short)",
      []( HDF5Writer& w )
      {
        w.Text( "/TransformGroup/0/TransformType", "DisplacementFieldTransform_double_3_3" );
        // 3 x 256 x 256 x 86 = 16908288 numbers match the grid below, so the grid check passes;
        // the 0 bytes behind them are what the reader refuses.
        w.Promised( "/TransformGroup/0/TransformParameters", 3 * 256 * 256 * 86 );
        w.Numbers( "/TransformGroup/0/TransformFixedParameters", { 256, 256, 86, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 } );
      } },
    { "/TransformGroup/0", "TransformParameters holds 71 numbers, but the grid of its displacement field has 72 values",
      []( HDF5Writer& w )
      { w.Transform( 0, "DisplacementFieldTransform_float_3_3", std::vector<double>( 71, 0.5 ), FieldGrid() ); } },
    { "/TransformGroup/0", "DisplacementFieldTransform_double_3_3 has a grid size that is not a whole number of voxels",
      []( HDF5Writer& w )
      { w.Transform( 0, "DisplacementFieldTransform_double_3_3", std::vector<double>( 72 ), FieldGrid( 2.5 ) ); } },
    { "/TransformGroup/0", "DisplacementFieldTransform_double_3_3: the grid of 0 x 3 x 4 voxels is empty",
      []( HDF5Writer& w ) { w.Transform( 0, "DisplacementFieldTransform_double_3_3", {}, FieldGrid( 0 ) ); } },
    { "/TransformGroup/0", "DisplacementFieldTransform_double_3_3: the grid spacing must be positive and finite",
      []( HDF5Writer& w )
      { w.Transform( 0, "DisplacementFieldTransform_double_3_3", std::vector<double>( 72 ), FieldGrid( 2, -1 ) ); } },
    { "/TransformGroup/0",
      "DisplacementFieldTransform_double_3_3 needs 18 fixed parameters (grid size, origin, spacing, direction), but has 3",
      []( HDF5Writer& w ) { w.Transform( 0, "DisplacementFieldTransform_double_3_3", std::vector<double>( 72 ), Origin ); } },
    { "/TransformGroup/0", "DisplacementFieldTransform_double_3_3 has a parameter that is not a finite number",
      []( HDF5Writer& w )
      {
        std::vector<double> displacements( 72 );
        // One NaN among the 72 displacements.
        displacements[40] = std::nan( "" );
        w.Transform( 0, "DisplacementFieldTransform_double_3_3", displacements, FieldGrid() );
      } },
    { "/TransformGroup/0", "TransformType is longer than 256 characters",
      []( HDF5Writer& w ) { w.Transform( 0, std::string( 300, 'A' ), Scaling, Origin ); } },
    { "/TransformGroup/0", "AffineTransform_double_3_3 needs 12 parameters, but has 3000",
      [&many]( HDF5Writer& w ) { w.Transform( 0, "AffineTransform_double_3_3", many, Origin ); } },
    { "/TransformGroup/0", "CompositeTransform_double_3 has no components",
      []( HDF5Writer& w ) { w.Text( "/TransformGroup/0/TransformType", "CompositeTransform_double_3" ); } },
    { "/TransformGroup/2", "a CompositeTransform_double_3 that is not the file's first transform is not read",
      []( HDF5Writer& w )
      {
        // A composite comes first, then an affine, then a second composite at 2, which is refused
        // at its own group.
        w.Text( "/TransformGroup/0/TransformType", "CompositeTransform_double_3" );
        w.Transform( 1, "AffineTransform_double_3_3", Scaling, Origin );
        w.Text( "/TransformGroup/2/TransformType", "CompositeTransform_double_3" );
      } },
  };
  // Each case writes case.h5 afresh, since the writer truncates it.
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.why );
    const std::string path = this->Make( "case.h5", c.write );
    const ReadError error = ReadFailure( path );
    EXPECT_EQ( path, error.Path() );
    EXPECT_EQ( c.position, error.Position() );
    // The error names the file and the group, or "" for faults of the file as a whole. find
    // returning 0 requires the reason to start with the expected text and allows more after it.
    EXPECT_EQ( 0u, error.Why().find( c.why ) ) << error.Why();
  }
}

TEST_F( ITKHDF5TransformIOTest, ListsOfIndependentTransformsArePicked )
{
  const std::string path = this->Make( "list.h5",
                                       []( HDF5Writer& w )
                                       {
                                         // Two translations by (1, 0, 0) and (0, 2, 0) with no
                                         // fixed parameters, listed as independent transforms
                                         // rather than a composite.
                                         w.Transform( 0, "TranslationTransform_double_3_3", { 1, 0, 0 }, {} );
                                         w.Transform( 1, "TranslationTransform_double_3_3", { 0, 2, 0 }, {} );
                                       } );
  // Without a pick (0), the list is refused and the message shows the '#k' form counted from 1;
  // pick 3 lies past the two transforms.
  EXPECT_EQ( "the file holds a list of 2 independent transforms, not a composite: pick one with '" + path + "#k', k from 1 to 2",
             ReadFailure( path ).Why() );
  EXPECT_EQ( "the file holds 2 transforms, so there is no transform 3", ReadFailure( path, 3 ).Why() );
  // Through the dispatch, as a caller names it.
  const XformIO::SequenceType second = XformIO::ReadSequence( path + "#2" );
  ASSERT_EQ( 1u, second.size() );
  ExpectPointNear( MakePoint( 1, 3, 1 ), second[0]->Apply( MakePoint( 1, 1, 1 ) ), 0 );

  // A composite's components apply together, so picking one of them is refused.
  const ReadError composite = ReadFailure( HDF5Fixture( "composite_double.h5" ), 1 );
  EXPECT_EQ( "the file holds a CompositeTransform_double_3_3, whose components apply together: no transform 1 of it is picked",
             composite.Why() );
}

TEST_F( ITKHDF5TransformIOTest, CompressedFilesReadAsTheirContent )
{
  const std::string bytes = FileBytes( HDF5Fixture( "composite_double.h5" ) );
  using Compression = vexa_test::ScratchDirectoryTest::Compression;
  for ( const Compression compression : { Compression::GZIP, Compression::XZ } )
  {
    // Writes the fixture's bytes compressed; the returned path carries the compression's suffix,
    // and the bare name must also find it.
    const std::string path = this->WriteCompressed( "composite.h5", bytes, compression );
    // Named with and without its suffix.
    for ( const std::string& name : { path, this->PathOf( "composite.h5" ) } )
    {
      SCOPED_TRACE( name );
      const XformIO::SequenceType sequence = XformIO::ReadSequence( name );
      ASSERT_EQ( 3u, sequence.size() );
      // Compares the middle transform, the B-spline, with the one read from the uncompressed
      // fixture.
      EXPECT_EQ( ParametersOf( ITKHDF5TransformIO::Read( HDF5Fixture( "composite_double.h5" ) )[1] ),
                 ParametersOf( sequence[1] ) );
    }
    // Removing the file keeps the bare name from finding this compression's file once the next one
    // is written.
    std::filesystem::remove( path );
  }
}

TEST_F( ITKHDF5TransformIOTest, DamagedFilesAreNeverReadInPart )
{
  const std::string bytes = FileBytes( HDF5Fixture( "bspline_double.h5" ) );
  // The file must be longer than every fixed cut below.
  ASSERT_GT( bytes.size(), 4000u );
  // Cut at the signature, inside the metadata, inside the parameters, just
  // before the end.
  for ( const size_t length : { size_t( 8 ), size_t( 700 ), size_t( 3000 ), bytes.size() / 2, bytes.size() - 9 } )
  {
    SCOPED_TRACE( length );
    const std::string path = this->WritePlain( "cut.h5", bytes.substr( 0, length ) );
    const ReadError error = ReadFailure( path );
    // Wherever the cut falls, the file must be reported as damaged or cut short, never read in
    // part.
    EXPECT_NE( std::string::npos, error.Why().find( "damaged or cut short" ) ) << error.Why();
  }
  // Every kilobyte of the file overwritten in turn: read correctly or
  // refused, never crashed.
  for ( size_t at = 0; at + 64 < bytes.size(); at += 1024 )
  {
    // Each copy has 64 bytes at one offset overwritten with a pattern that varies with the
    // position.
    std::string damaged = bytes;
    for ( size_t i = at; i < at + 64; ++i )
      damaged[i] = static_cast<char>( 0xA5 ^ i );
    const std::string path = this->WritePlain( "damaged.h5", damaged );
    try
    {
      // Succeeding is allowed and a refusal must carry a reason; any other exception or a crash
      // fails the test.
      ITKHDF5TransformIO::Read( path );
    }
    catch ( const ReadError& error )
    {
      EXPECT_FALSE( error.Why().empty() );
    }
  }
}

// The library walks the heap collection that holds a variable-length
// string by the sizes its objects give and copies the object the string's
// element names into memory of the element's length: damage there would
// loop for ever or overrun, so it is refused before the library reads.
TEST_F( ITKHDF5TransformIOTest, DamagedStringHeapsAreRefusedBeforeTheLibraryWalksThem )
{
  const std::string type = "AffineTransform_double_3_3";
  const std::string bytes = FileBytes(
    this->Make( "heap.h5", [&type]( HDF5Writer& w ) { w.Transform( 0, type, Scaling, Origin ); } ) );
  // word reads n bytes at `at` as a little-endian unsigned number, and put writes one the same
  // way.
  const auto word = []( const std::string& b, const size_t at, const size_t n )
  {
    uint64_t value = 0;
    for ( size_t i = n; i-- > 0; )
      value = ( value << 8 ) | static_cast<unsigned char>( b[at + i] );
    return value;
  };
  const auto put = []( std::string& b, const size_t at, const size_t n, uint64_t value )
  {
    for ( size_t i = 0; i < n; ++i, value >>= 8 )
      b[at + i] = static_cast<char>( value & 0xff );
  };
  // The collection, the type's object and the free space after it.
  const size_t heap = bytes.find( "GCOL" );
  ASSERT_NE( std::string::npos, heap );
  // Each object holds its index in its first two bytes, its size in eight bytes at offset 8, and
  // its data from offset 16. The next object starts after the data rounded up to 8 bytes, so this
  // 26-character type name takes 16 + 32 = 48 bytes. An index of 0 ends the walk without finding
  // the type.
  size_t object = heap + 16;
  while ( bytes.compare( object + 16, type.size(), type ) != 0 )
  {
    ASSERT_NE( 0u, word( bytes, object, 2 ) ) << "no object holds the type";
    object += 16 + ( word( bytes, object + 8, 8 ) + 7 ) / 8 * 8;
  }
  // The used objects are followed by the free-space object, whose index is 0.
  const uint64_t index = word( bytes, object, 2 );
  size_t free = object;
  while ( word( bytes, free, 2 ) != 0 )
    free += 16 + ( word( bytes, free + 8, 8 ) + 7 ) / 8 * 8;
  // The string's element: its length, the collection's address, the index.
  std::string element( 16, '\0' );
  // An element is a 4-byte length, the 8-byte address of the collection and a 4-byte index;
  // finding those 16 bytes in the file locates the string's element.
  put( element, 0, 4, type.size() );
  put( element, 4, 8, heap );
  put( element, 12, 4, index );
  const size_t at = bytes.find( element );
  ASSERT_NE( std::string::npos, at );

  const struct
  {
    const char* what;
    std::function<void( std::string& )> damage;
  } cases[] = {
    { "free space of no size", [&]( std::string& b ) { put( b, free + 8, 8, 0 ); } },
    { "an object reaching past the collection", [&]( std::string& b ) { put( b, object + 8, 8, ~uint64_t( 0 ) - 7 ); } },
    { "an element shorter than its object", [&]( std::string& b ) { put( b, at, 4, type.size() - 1 ); } },
    { "an element naming an absent object", [&]( std::string& b ) { put( b, at + 12, 4, 200 ); } },
    { "an element naming no collection", [&]( std::string& b ) { put( b, at + 4, 8, heap + 8 ); } },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.what );
    std::string damaged = bytes;
    // Each case damages a fresh copy, so only one fault is present at a time.
    c.damage( damaged );
    const ReadError error = ReadFailure( this->WritePlain( "damaged.h5", damaged ) );
    EXPECT_EQ( "/TransformGroup/0", error.Position() );
    // Every kind of damage must be caught with the same position and reason.
    EXPECT_EQ( "TransformType cannot be read (the heap that holds its characters is damaged)", error.Why() );
  }
}

TEST_F( ITKHDF5TransformIOTest, TheLibrarysErrorPrintingIsRestored )
{
  H5E_auto2_t before = nullptr;
  void* data = nullptr;
  // H5Eget_auto2 gives the function the library calls to print errors; after a refused read it
  // must be the same one again.
  H5Eget_auto2( H5E_DEFAULT, &before, &data );
  ASSERT_NE( nullptr, before );
  // A short file the reader must refuse; the check that follows compares the printing function
  // afterwards.
  ReadFailure( this->WritePlain( "plain.h5", "\x89HDF\r\n\x1a\n and nothing else" ) );
  H5E_auto2_t after = nullptr;
  H5Eget_auto2( H5E_DEFAULT, &after, &data );
  EXPECT_EQ( before, after );
}

} // namespace
