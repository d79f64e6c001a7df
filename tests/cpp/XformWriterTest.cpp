/*
 * Tests XformWriter, a registry of writers looked up by format name. Chains are written into a
 * scratch directory and read back through XformListIO. Affine chains are written in every file
 * format, a single B-spline deformation goes to ITK and ANTs, a single forward warp or polynomial
 * goes to typedstream, and a single forward displacement field goes to the NIfTI, NRRD and
 * MetaImage images. Every other chain is refused, with a message and no file. Round trips compare
 * the mappings at sample points, or compare stored values exactly, and a separate test checks how
 * StoreGrid rounds the grid for NIfTI.
 */
#include "io/XformWriter.h"

#include "base/DisplacementFieldXform.h"
#include "base/OrientedBSplineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "io/XformListIO.h"
#include "system/Exception.h"

#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

using vexa::AffineXform;
using vexa::Xform;
using vexa::XformList;
using vexa::XformWriter;
using vexa::test::MakePoint;
using vexa::test::MakeSharedAffine;

namespace
{

// Fixture with chain builders and a comparison helper. PathOf, from ScratchDirectoryTest, gives
// the paths that files are written to.
class XformWriterTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // The chain read back from a written file.
  static XformList ReadBack( const std::string& path ) { return vexa::XformListIO::MakeFromStringList( { path } ); }

  // Largest distance between the images of a few points under two chains.
  static double Distance( const XformList& a, const XformList& b )
  {
    // The maximum coordinate difference over four points. If a chain fails a point, a failure is
    // recorded, but the point still contributes.
    double distance = 0;
    for ( const auto& p : { MakePoint( 0, 0, 0 ), MakePoint( 3, 6, 4 ), MakePoint( 7.5, 2.5, 9 ), MakePoint( 5, 5, 5 ) } )
    {
      auto u = p, v = p;
      EXPECT_TRUE( a.ApplyInPlace( u ) );
      EXPECT_TRUE( b.ApplyInPlace( v ) );
      for ( int c = 0; c < 3; ++c )
        distance = std::max( distance, std::abs( u[c] - v[c] ) );
    }
    return distance;
  }

  // Two affine transformations in a chain, the second applied inversely.
  static XformList AffineChain()
  {
    XformList chain;
    chain.Add( MakeSharedAffine( { 4.5, -3.25, 2, 10, -5, 20, 1.1, 0.9, 1.2, 0.05, 0, 0.1, 5, 5, 5 } ) );
    chain.Add( MakeSharedAffine( { 1, 2, 3, 0, 30, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ), true );
    return chain;
  }

  static Xform::SmartConstPtr Warp()
  {
    vexa::SmartPointer<vexa::Vector<double>> noParameters;
    vexa::SplineWarpXform::SmartPtr warp(
      new vexa::SplineWarpXform( MakePoint( 10, 10, 10 ), vexa::test::MakeDims( 5, 5, 5 ), noParameters, nullptr ) );
    // The same deterministic perturbation as in the chain tests, so the warp is not the identity.
    for ( size_t p = 0; p < warp->ParamVectorDim(); ++p )
      warp->SetParameter( p, warp->GetParameter( p ) + 0.2 * std::sin( 0.7 * p ) );
    return warp;
  }

  // A B-spline field on a rotated, shifted grid, as ITK files place them.
  static Xform::SmartConstPtr OrientedSpline()
  {
    const double c = std::cos( 0.3 ), s = std::sin( 0.3 );
    const double rotation[9] = { c, -s, 0, s, c, 0, 0, 0, 1 };
    // 3 × 5 × 6 × 4 coefficients, matching the 5 x 6 x 4 grid passed below.
    std::vector<double> coefficients( 3 * 5 * 6 * 4 );
    for ( size_t i = 0; i < coefficients.size(); ++i )
      coefficients[i] = 0.7 * std::sin( 1.3 * i );
    return Xform::SmartConstPtr( new vexa::OrientedBSplineXform( vexa::test::MakeDims( 5, 6, 4 ), MakePoint( -3, 2, -1.5 ),
                                                                 MakePoint( 2.5, 2, 3 ), vexa::Matrix3x3<double>( rotation ),
                                                                 coefficients ) );
  }

  // A displacement field of 4 x 3 x 5 voxels on a rotated grid.
  template<class T>
  static Xform::SmartConstPtr Field()
  {
    const double c = std::cos( 0.5 ), s = std::sin( 0.5 );
    const double rotation[9] = { 1, 0, 0, 0, c, -s, 0, s, c };
    // Three displacement components for each voxel of the 4 x 3 x 5 grid: 180 values.
    std::vector<T> values( 3 * 4 * 3 * 5 );
    for ( size_t i = 0; i < values.size(); ++i )
      values[i] = static_cast<T>( 1.5 * std::cos( 0.9 * i ) );
    return Xform::SmartConstPtr( new vexa::DisplacementFieldXform( vexa::test::MakeDims( 4, 3, 5 ), MakePoint( 10.25, -4, 3 ),
                                                                   MakePoint( 1.5, 2, 0.75 ), vexa::Matrix3x3<double>( rotation ),
                                                                   std::move( values ) ) );
  }
};

} // namespace

TEST_F( XformWriterTest, EveryFormatWritesAnAffineChainThatReadsBackAsTheSameMapping )
{
  const XformList chain = AffineChain();
  const struct
  {
    const char* format;
    const char* file;
  } cases[] = { { "itk", "a.tfm" }, { "ants", "a.mat" }, { "elastix", "a.txt" }, { "typedstream", "a.xform" } };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.format );
    // Every format holds the two-entry chain as a single entry. It reads back with one entry,
    // mapping within 1e-12 of the chain.
    XformWriter::Find( c.format ).Write( chain, this->PathOf( c.file ) );
    const XformList back = ReadBack( this->PathOf( c.file ) );
    ASSERT_EQ( 1u, back.Size() );
    EXPECT_LE( Distance( chain, back ), 1e-12 );
  }
}

TEST_F( XformWriterTest, ITKFilesHoldTheMatrixAsColumnVectorsSeeItBitForBit )
{
  XformList chain;
  chain.Add( MakeSharedAffine( { 4.5, -3.25, 2, 0, 0, 0, 2, 3, 4, 0, 0, 0, 0, 0, 0 } ) );
  XformWriter::Find( "itk" ).Write( chain, this->PathOf( "s.tfm" ) );
  std::ifstream file( this->PathOf( "s.tfm" ) );
  const std::string text( ( std::istreambuf_iterator<char>( file ) ), std::istreambuf_iterator<char>() );
  // Parameters lists the nine matrix entries, with the scalings 2, 3 and 4, followed by the
  // translation 4.5 −3.25 2.
  EXPECT_EQ( "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
             "Parameters: 2 0 0 0 3 0 0 0 4 4.5 -3.25 2\nFixedParameters: 0 0 0\n",
             text );

  // A number that needs all 17 digits keeps them; the matrix reads back exactly.
  XformList odd;
  // 0.1 and 1/3 have no short exact decimal form, and 2e-17 is tiny. Writing them with fewer than
  // 17 significant digits would change their values.
  odd.Add( MakeSharedAffine( { 0.1, 1.0 / 3, 2e-17, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ) );
  for ( const char* format : { "itk", "ants", "elastix" } )
  {
    // The extension comes from the format's first letter: 'a' gives .mat, 'i' gives .tfm, and
    // anything else gives .txt.
    const std::string path = this->PathOf( std::string( "odd." ) + ( format[0] == 'a'   ? "mat"
                                                                     : format[0] == 'i' ? "tfm"
                                                                                        : "txt" ) );
    XformWriter::Find( format ).Write( odd, path );
    AffineXform::MatrixType written, read;
    ASSERT_TRUE( odd.GetAffineMatrix( written ) );
    ASSERT_TRUE( ReadBack( path ).GetAffineMatrix( read ) );
    // Exact equality, with no tolerance.
    for ( int r = 0; r < 4; ++r )
      for ( int c = 0; c < 4; ++c )
        EXPECT_EQ( written[r][c], read[r][c] ) << format << " " << r << c;
  }
}

TEST_F( XformWriterTest, TypedStreamWritesASingleDeformationOrPolynomialForwardAndRefusesTheRest )
{
  const Xform::SmartConstPtr warp = Warp();
  XformList single;
  single.Add( warp );
  XformWriter::Find( "typedstream" ).Write( single, this->PathOf( "w.xform" ) );
  // The distance must be exactly 0: the warp read back maps the sample points to the same values.
  EXPECT_EQ( 0.0, Distance( single, ReadBack( this->PathOf( "w.xform" ) ) ) );

  XformList polynomial;
  polynomial.Add( Xform::SmartConstPtr( new vexa::PolynomialXform( vexa::test::MakeQuartic( MakePoint( 5, 5, 5 ), 10 ) ) ) );
  XformWriter::Find( "typedstream" ).Write( polynomial, this->PathOf( "p.xform" ) );
  EXPECT_EQ( 0.0, Distance( polynomial, ReadBack( this->PathOf( "p.xform" ) ) ) );

  XformList inverse;
  inverse.Add( warp, true );
  XformList two = AffineChain();
  // The affine chain plus the warp makes three entries, not all of them affine.
  two.Add( warp );
  const struct
  {
    const XformList* chain;
    const char* format;
    const char* message;
  } refusals[] = {
    { &inverse, "typedstream",
      "holds an affine chain or a single transformation applied forward; this chain has 1 entries, applied inversely" },
    { &two, "typedstream", "this chain has 3 entries" },
    { &inverse, "itk",
      "the format \"itk\" holds an affine chain or a single B-spline deformation applied forward; its one entry is applied "
      "inversely" },
    { &two, "ants",
      "the format \"ants\" holds an affine chain or a single B-spline deformation applied forward; this chain "
      "has 3 entries, not all affine" },
    { &polynomial, "itk", "its one entry is neither affine nor a B-spline deformation" },
    { &single, "elastix", "the format \"elastix\" holds affine transformations only" },
    { &single, "nifti",
      "the format \"nifti\" holds a single displacement field applied forward; other chains are sampled on a grid" },
    { &inverse, "nrrd", "the format \"nrrd\" holds a single displacement field applied forward" },
  };
  // Each refused write must throw an Exception whose text contains the message, and must leave no
  // file at the path.
  for ( const auto& r : refusals )
  {
    try
    {
      XformWriter::Find( r.format ).Write( *r.chain, this->PathOf( "refused" ) );
      ADD_FAILURE() << r.format << " wrote a chain it cannot hold";
    }
    catch ( const vexa::Exception& e )
    {
      EXPECT_NE( std::string( e.what() ).find( r.message ), std::string::npos ) << e.what();
    }
    EXPECT_FALSE( std::ifstream( this->PathOf( "refused" ) ).good() ) << r.format;
  }
}

TEST_F( XformWriterTest, UnknownFormatsAndUnwritablePathsAreErrors )
{
  try
  {
    XformWriter::Find( "analyze" );
    ADD_FAILURE();
  }
  catch ( const vexa::Exception& e )
  {
    EXPECT_STREQ( "unknown format \"analyze\": the formats are \"itk\", \"ants\", \"elastix\", \"typedstream\", \"nifti\", "
                  "\"nrrd\", \"metaimage\"",
                  e.what() );
  }
  XformList field;
  field.Add( Field<double>() );
  // Field-image writers get the displacement-field chain and the other writers get the affine
  // chain, so only the unwritable path can make a write fail.
  for ( const std::string& format : XformWriter::Names() )
  {
    try
    {
      const XformWriter& writer = XformWriter::Find( format );
      writer.Write( writer.IsFieldImage() ? field : AffineChain(), this->PathOf( "no/such/" + format + "/file" ) );
      // The archive writer makes missing directories; the others must fail.
      EXPECT_EQ( "typedstream", format );
    }
    catch ( const vexa::Exception& e )
    {
      // Field-image writers name the path they cannot create a file beside; the other writers
      // report that they cannot write the file.
      const std::string message = XformWriter::Find( format ).IsFieldImage()
                                    ? "cannot create a file beside '" + this->PathOf( "no/such/" + format + "/file" ) + "'"
                                    : "cannot write the file";
      EXPECT_NE( std::string( e.what() ).find( message ), std::string::npos ) << e.what();
    }
  }
}

TEST_F( XformWriterTest, ITKFilesHoldASingleBSplineDeformationThatReadsBackAsTheSameMapping )
{
  for ( const Xform::SmartConstPtr& spline : { Warp(), OrientedSpline() } )
  {
    XformList chain;
    chain.Add( spline );
    for ( const char* file : { "b.tfm", "b.mat" } )
    {
      SCOPED_TRACE( file );
      // file[2] is 't' only for "b.tfm".
      XformWriter::Find( file[2] == 't' ? "itk" : "ants" ).Write( chain, this->PathOf( file ) );
      const XformList back = ReadBack( this->PathOf( file ) );
      ASSERT_EQ( 1u, back.Size() );
      // Points all over the domain: the corners, the centre, and between.
      double largest = 0;
      int inside = 0;
      // A 41³ lattice from −8 to 16 in steps of 0.6. The domain test must agree at every point,
      // and values are compared only inside the domain.
      for ( int i = 0; i <= 40; ++i )
        for ( int j = 0; j <= 40; ++j )
          for ( int k = 0; k <= 40; ++k )
          {
            const Xform::SpaceVectorType p = MakePoint( -8 + 0.6 * i, -8 + 0.6 * j, -8 + 0.6 * k );
            ASSERT_EQ( spline->InDomain( p ), back[0].GetXform()->InDomain( p ) );
            if ( !spline->InDomain( p ) )
              continue;
            ++inside;
            const Xform::SpaceVectorType u = spline->Apply( p ), v = back[0].GetXform()->Apply( p );
            for ( int c = 0; c < 3; ++c )
              largest = std::max( largest, std::abs( u[c] - v[c] ) );
          }
      // At least 300 lattice points must fall inside the domain, so the value comparison is not
      // empty.
      EXPECT_GT( inside, 300 );
      EXPECT_LE( largest, 1e-12 );
    }
  }

  // The archive's grid: control point 0 one spacing below the origin, unrotated.
  XformList chain;
  chain.Add( Warp() );
  XformWriter::Find( "itk" ).Write( chain, this->PathOf( "w.tfm" ) );
  std::ifstream file( this->PathOf( "w.tfm" ) );
  const std::string text( ( std::istreambuf_iterator<char>( file ) ), std::istreambuf_iterator<char>() );
  EXPECT_EQ( 0u,
             text.find( "#Insight Transform File V1.0\n#Transform 0\nTransform: BSplineTransform_double_3_3\nParameters: " ) );
  // Grid size, origin, spacing and direction, in that order: 5 points per axis starting at −5,
  // with spacing 5 and an identity direction.
  EXPECT_NE( std::string::npos, text.find( "\nFixedParameters: 5 5 5 -5 -5 -5 5 5 5 1 0 0 0 1 0 0 0 1\n" ) ) << text;
}

TEST_F( XformWriterTest, FieldImagesReadBackAsTheSameFieldInEveryLayout )
{
  const struct
  {
    const char* format;
    const char* file;
  } cases[] = { { "nifti", "f.nii" }, { "nifti", "f.nii.gz" },  { "nrrd", "f.nrrd" },
                { "nrrd", "f.nhdr" }, { "metaimage", "f.mha" }, { "metaimage", "f.mhd" } };
  for ( const Xform::SmartConstPtr& original : { Field<double>(), Field<float>() } )
    for ( const auto& c : cases )
    {
      const vexa::DisplacementFieldXform& field = *original->AsDisplacementField();
      SCOPED_TRACE( std::string( c.file ) + ( field.IsSinglePrecision() ? " float" : " double" ) );
      const XformWriter& writer = XformWriter::Find( c.format );
      ASSERT_TRUE( writer.IsFieldImage() );
      // The grid as the format stores it (NIfTI: single precision).
      vexa::Xform::SpaceVectorType origin = field.GetOrigin(), spacing = field.GetSpacing();
      vexa::Matrix3x3<double> direction = field.GetDirection();
      // StoreGrid turns origin, spacing and direction into what the format stores before the chain
      // is built, so the values read back can be compared exactly.
      writer.StoreGrid( field.GetDims(), origin, spacing, direction );
      // 3 components × 4·3·5 voxels.
      const size_t n = 3 * 4 * 3 * 5;
      XformList chain;
      if ( field.IsSinglePrecision() )
        chain.Add( Xform::SmartConstPtr( new vexa::DisplacementFieldXform(
          field.GetDims(), origin, spacing, direction,
          std::vector<float>( field.GetFloatDisplacements(), field.GetFloatDisplacements() + n ) ) ) );
      else
        chain.Add( Xform::SmartConstPtr( new vexa::DisplacementFieldXform(
          field.GetDims(), origin, spacing, direction,
          std::vector<double>( field.GetDoubleDisplacements(), field.GetDoubleDisplacements() + n ) ) ) );
      writer.Write( chain, this->PathOf( c.file ) );

      const XformList back = ReadBack( this->PathOf( c.file ) );
      ASSERT_EQ( 1u, back.Size() );
      const vexa::DisplacementFieldXform* read = back[0].GetXform()->AsDisplacementField();
      ASSERT_NE( nullptr, read );
      EXPECT_EQ( field.IsSinglePrecision(), read->IsSinglePrecision() );
      for ( int a = 0; a < 3; ++a )
      {
        EXPECT_EQ( field.GetDims()[a], read->GetDims()[a] );
        // The origin must match exactly because StoreGrid has already rounded it. Spacing and
        // direction are allowed 1e-15.
        EXPECT_EQ( origin[a], read->GetOrigin()[a] );
        EXPECT_NEAR( spacing[a], read->GetSpacing()[a], 1e-15 * spacing[a] );
        for ( int r = 0; r < 3; ++r )
          EXPECT_NEAR( direction[r][a], read->GetDirection()[r][a], 1e-15 );
      }
      // The displacements must come back bit for bit, in their own precision.
      for ( size_t i = 0; i < n; ++i )
        if ( field.IsSinglePrecision() )
          ASSERT_EQ( field.GetFloatDisplacements()[i], read->GetFloatDisplacements()[i] ) << i;
        else
          ASSERT_EQ( field.GetDoubleDisplacements()[i], read->GetDoubleDisplacements()[i] ) << i;
    }
}

TEST_F( XformWriterTest, NiftiStoresTheGridInSinglePrecisionAndRefusesWhatItCannotHold )
{
  const XformWriter& nifti = XformWriter::Find( "nifti" );
  vexa::Xform::SpaceVectorType origin = MakePoint( 0.1, -90, 1.0 / 3 ), spacing = MakePoint( 0.1, 2, 1 );
  double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  vexa::Matrix3x3<double> direction( identity );
  nifti.StoreGrid( vexa::test::MakeDims( 2, 2, 2 ), origin, spacing, direction );
  // NIfTI keeps the grid in single precision. 0.1 and 1/3 become their nearest floats, while −90,
  // 2 and 1 are exact floats and stay unchanged.
  EXPECT_EQ( static_cast<double>( 0.1f ), origin[0] );
  EXPECT_EQ( -90.0, origin[1] );
  EXPECT_EQ( static_cast<double>( 1.0f / 3 ), origin[2] );
  EXPECT_EQ( static_cast<double>( 0.1f ), spacing[0] );
  EXPECT_EQ( 2.0, spacing[1] );
  EXPECT_EQ( 1.0, direction[0][0] );

  // The other formats store the grid as it is.
  vexa::Xform::SpaceVectorType kept = MakePoint( 0.1, 0.2, 0.3 );
  // NRRD leaves 0.1 as the double it was.
  XformWriter::Find( "nrrd" ).StoreGrid( vexa::test::MakeDims( 2, 2, 2 ), kept, spacing, direction );
  EXPECT_EQ( 0.1, kept[0] );

  // A 0.5 off-diagonal term in the direction matrix, so two axes are not orthogonal.
  double sheared[9] = { 1, 0.5, 0, 0, 1, 0, 0, 0, 1 };
  const struct
  {
    vexa::FixedVector<3, int> dims;
    const double* direction;
    const char* message;
  } refusals[] = {
    { vexa::test::MakeDims( 2, 2, 2 ), sheared,
      "the format \"nifti\" holds grids whose axes are orthogonal; axes 1 and 2 are not" },
    { vexa::test::MakeDims( 2, 40000, 2 ), identity,
      "the format \"nifti\" holds at most 32767 voxels per axis, but axis 2 has 40000" },
  };
  for ( const auto& r : refusals )
  {
    vexa::Matrix3x3<double> d( r.direction );
    try
    {
      // Each refusal must throw with exactly its message. 40000 exceeds the 32767 limit that the
      // message states.
      nifti.StoreGrid( r.dims, origin, spacing, d );
      ADD_FAILURE() << r.message;
    }
    catch ( const vexa::Exception& e )
    {
      EXPECT_STREQ( r.message, e.what() );
    }
  }
}
