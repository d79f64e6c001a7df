/*
 * Checks a string key–value store: a missing key yields the given default (empty if none), and a
 * second set replaces the value. CopyMetaInfo copies only keys the source holds, and a copy keeps
 * its own map.
 */
#include "system/MetaInformationObject.h"

#include <gtest/gtest.h>

using vexa::MetaInformationObject;

TEST( MetaInformationObject, SetReplacesAndAbsentKeyGivesDefault )
{
  MetaInformationObject meta;
  EXPECT_EQ( "", meta.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "fallback", meta.GetMetaInfo( "SPACE", "fallback" ) );

  meta.SetMetaInfo( "SPACE", "RAS" );
  meta.SetMetaInfo( "SPACE", "LPS" );
  EXPECT_EQ( "LPS", meta.GetMetaInfo( "SPACE", "fallback" ) );
}

TEST( MetaInformationObject, DefaultOfAbsentKeyOutlivesTheCallersTemporary )
{
  const MetaInformationObject meta;
  // The default arrives as a temporary string long enough to need heap storage.
  const std::string value =
    meta.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH", std::string( "a default long enough to be on the heap" ) );
  EXPECT_EQ( "a default long enough to be on the heap", value );
}

TEST( MetaInformationObject, CopyMetaInfoTakesOnlyPresentKeys )
{
  MetaInformationObject source;
  source.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "moving.nii" );

  MetaInformationObject target;
  target.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
  // The source has no fixed-image key, so the target keeps its own "fixed.nii".
  target.CopyMetaInfo( source, "XFORM_FIXED_IMAGE_PATH" );
  target.CopyMetaInfo( source, "XFORM_MOVING_IMAGE_PATH" );

  EXPECT_EQ( "fixed.nii", target.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "moving.nii", target.GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
}

TEST( MetaInformationObject, CopyConstructionCopiesTheWholeMap )
{
  MetaInformationObject source;
  source.SetMetaInfo( "SPACE", "LPS" );
  source.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
  MetaInformationObject copy( source );
  // Changing the source after copying must not reach the copy, which still reads "LPS".
  source.SetMetaInfo( "SPACE", "RAS" );
  EXPECT_EQ( "LPS", copy.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "fixed.nii", copy.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
}
