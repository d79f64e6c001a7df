/*
 * Checks that a chain entry classifies its transformation as affine or not and keeps the inverse
 * flag and global scale it was given. It also checks that the entry's affine copy points at the
 * very same affine object instead of building a new one.
 */
#include "base/XformListEntry.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"

#include "support/TestPoints.h"

#include <gtest/gtest.h>

using vexa::XformListEntry;
using Vector3 = vexa::test::Point3;
using vexa::test::MakeDims;

TEST( XformListEntry, ClassifiesTransformationAndKeepsFlags )
{
  vexa::AffineXform::SmartPtr affine( new vexa::AffineXform );
  affine->SetParameter( 0, 4 );
  const XformListEntry affineEntry( affine, false );
  EXPECT_TRUE( affineEntry.IsAffine() );
  EXPECT_FALSE( affineEntry.IsInverse() );
  // Built without a scale argument, the entry reports a global scale of 1.
  EXPECT_EQ( 1.0, affineEntry.GetGlobalScale() );

  const XformListEntry polynomialEntry( vexa::Xform::SmartPtr( new vexa::PolynomialXform( 2 ) ), true, 2.0 );
  EXPECT_FALSE( polynomialEntry.IsAffine() );
  EXPECT_TRUE( polynomialEntry.IsInverse() );
  EXPECT_EQ( 2.0, polynomialEntry.GetGlobalScale() );

  // The null parameter pointer builds the spline warp without coefficients; it still counts as
  // non-affine.
  vexa::SmartPointer<vexa::Vector<double>> noParameters;
  const XformListEntry warpEntry(
    vexa::Xform::SmartPtr( new vexa::SplineWarpXform( Vector3::Filled( 5 ), MakeDims( 4, 4, 4 ), noParameters ) ) );
  EXPECT_FALSE( warpEntry.IsAffine() );
}

TEST( XformListEntry, CopyAsAffineSharesAffineTransformation )
{
  vexa::AffineXform::SmartPtr affine( new vexa::AffineXform );
  const XformListEntry entry( affine, true, 3.0 );
  const XformListEntry::SmartConstPtr copy = entry.CopyAsAffine();
  // Pointer equality shows the affine transformation is shared. The flag and scale are carried
  // over from the original entry.
  EXPECT_EQ( affine.GetConstPtr(), copy->GetXform().GetConstPtr() );
  EXPECT_TRUE( copy->IsInverse() );
  EXPECT_EQ( 3.0, copy->GetGlobalScale() );
}
