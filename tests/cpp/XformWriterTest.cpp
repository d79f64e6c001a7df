#include "io/XformWriter.h"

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

class XformWriterTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // The chain read back from a written file.
  static XformList ReadBack( const std::string& path ) { return vexa::XformListIO::MakeFromStringList( { path } ); }

  // Largest distance between the images of a few points under two chains.
  static double Distance( const XformList& a, const XformList& b )
  {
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
    for ( size_t p = 0; p < warp->ParamVectorDim(); ++p )
      warp->SetParameter( p, warp->GetParameter( p ) + 0.2 * std::sin( 0.7 * p ) );
    return warp;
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
  EXPECT_EQ( "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
             "Parameters: 2 0 0 0 3 0 0 0 4 4.5 -3.25 2\nFixedParameters: 0 0 0\n",
             text );

  // A number that needs all 17 digits keeps them; the matrix reads back exactly.
  XformList odd;
  odd.Add( MakeSharedAffine( { 0.1, 1.0 / 3, 2e-17, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ) );
  for ( const char* format : { "itk", "ants", "elastix" } )
  {
    const std::string path = this->PathOf( std::string( "odd." ) + ( format[0] == 'a'   ? "mat"
                                                                     : format[0] == 'i' ? "tfm"
                                                                                        : "txt" ) );
    XformWriter::Find( format ).Write( odd, path );
    AffineXform::MatrixType written, read;
    ASSERT_TRUE( odd.GetAffineMatrix( written ) );
    ASSERT_TRUE( ReadBack( path ).GetAffineMatrix( read ) );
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
  EXPECT_EQ( 0.0, Distance( single, ReadBack( this->PathOf( "w.xform" ) ) ) );

  XformList polynomial;
  polynomial.Add( Xform::SmartConstPtr( new vexa::PolynomialXform( vexa::test::MakeQuartic( MakePoint( 5, 5, 5 ), 10 ) ) ) );
  XformWriter::Find( "typedstream" ).Write( polynomial, this->PathOf( "p.xform" ) );
  EXPECT_EQ( 0.0, Distance( polynomial, ReadBack( this->PathOf( "p.xform" ) ) ) );

  XformList inverse;
  inverse.Add( warp, true );
  XformList two = AffineChain();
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
    { &single, "itk", "the format \"itk\" holds affine transformations only" },
    { &single, "ants", "the format \"ants\" holds affine transformations only" },
    { &single, "elastix", "the format \"elastix\" holds affine transformations only" },
  };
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
    XformWriter::Find( "nifti" );
    ADD_FAILURE();
  }
  catch ( const vexa::Exception& e )
  {
    EXPECT_STREQ( "unknown format \"nifti\": the formats are \"itk\", \"ants\", \"elastix\", \"typedstream\"", e.what() );
  }
  for ( const std::string& format : XformWriter::Names() )
  {
    try
    {
      XformWriter::Find( format ).Write( AffineChain(), this->PathOf( "no/such/dir/file" ) );
      // The archive writer makes missing directories; the others must fail.
      EXPECT_EQ( "typedstream", format );
    }
    catch ( const vexa::Exception& e )
    {
      EXPECT_NE( std::string( e.what() ).find( "cannot write the file" ), std::string::npos ) << e.what();
    }
  }
}
