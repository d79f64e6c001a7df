/*
 * Checks how Vector<double> manages its storage. Construction zero-fills the elements, and a zero
 * length allocates nothing. Assignment copies values into separate storage and takes the source
 * length, but between equal lengths it writes into storage the target wraps. SetDim keeps the
 * leading values and zero-fills any growth.
 */
#include "numerics/Vector.h"

#include <gtest/gtest.h>

using vexa::Vector;

TEST( Vector, ConstructionGivesZeros )
{
  const Vector<double> v( 4 );
  ASSERT_EQ( 4u, v.Dim );
  for ( size_t i = 0; i < v.Dim; ++i )
    EXPECT_EQ( 0.0, v[i] );

  const Vector<double> empty( 0 );
  EXPECT_EQ( nullptr, empty.Elements );
}

TEST( Vector, AssignmentCopiesValuesAndAdoptsLength )
{
  Vector<double> source( 3 );
  source[0] = 1;
  source[1] = 2;
  source[2] = 3;

  struct Case
  {
    size_t targetDim;
  };
  for ( const Case c : { Case{ 3 }, Case{ 1 }, Case{ 7 }, Case{ 0 } } )
  {
    Vector<double> target( c.targetDim );
    target = source;
    ASSERT_EQ( 3u, target.Dim ) << c.targetDim;
    // Every target length, including 3, must end with storage of its own, so a later write to one
    // vector never reaches the other.
    EXPECT_NE( source.Elements, target.Elements );
    for ( size_t i = 0; i < 3; ++i )
      EXPECT_EQ( source[i], target[i] ) << c.targetDim;
  }

  // The copy constructor must also give separate storage: changing the copy leaves source[0] at 1.
  Vector<double> copy( source );
  copy[0] = 10;
  EXPECT_EQ( 1.0, source[0] );
}

TEST( Vector, AssignmentOfEqualLengthWritesIntoCallerStorage )
{
  double storage[2] = { 0, 0 };
  // This vector wraps the caller's two-element array. Because the lengths match, the assignment
  // must write into that array rather than replace the pointer.
  Vector<double> view( 2, storage, false );
  Vector<double> source( 2 );
  source[1] = 5;
  view = source;
  EXPECT_EQ( storage, view.Elements );
  EXPECT_EQ( 5.0, storage[1] );
}

TEST( Vector, SetDimKeepsValuesAndZeroFillsGrowth )
{
  Vector<double> v( 2 );
  v[0] = 1;
  v[1] = 2;
  v.SetDim( 5 );
  ASSERT_EQ( 5u, v.Dim );
  EXPECT_EQ( 1.0, v[0] );
  EXPECT_EQ( 2.0, v[1] );
  for ( size_t i = 2; i < 5; ++i )
    EXPECT_EQ( 0.0, v[i] );

  // Shrinking keeps the leading values.
  v.SetDim( 1 );
  ASSERT_EQ( 1u, v.Dim );
  EXPECT_EQ( 1.0, v[0] );
}
