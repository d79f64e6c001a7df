/*
 * Tests reference counting in SmartPointer and SmartConstPointer: copies of either kind share one
 * counter, and the last one released deletes the object. Downcasts share ownership on success and
 * yield an independent null on failure, and concurrent copying keeps the count exact. Base::Alive
 * counts live test objects; the fixture zeroes it before each test and checks in TearDown that
 * every object was deleted.
 */
#include "system/SmartPointer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using vexa::SmartConstPointer;
using vexa::SmartPointer;

namespace
{

// Counts live instances so the tests can see exactly when objects die.
struct Base
{
  // Raised in each constructor and lowered in each destructor, so it equals the number of live
  // Base, Derived and Other objects.
  static int Alive;
  Base() { ++Alive; }
  virtual ~Base() { --Alive; }
};
int Base::Alive = 0;

struct Derived : public Base
{
};

struct Other : public Base
{
};

class SmartPointerTest : public ::testing::Test
{
protected:
  void SetUp() override { Base::Alive = 0; }
  void TearDown() override { EXPECT_EQ( 0, Base::Alive ); }
};

} // namespace

TEST_F( SmartPointerTest, DefaultPointersHaveDistinctCountersNullCopiesShareOne )
{
  SmartPointer<Base> a, b;
  EXPECT_FALSE( a );
  // Each default pointer has a counter of its own, so neither sees the other.
  EXPECT_EQ( 1, a.GetReferenceCount() );
  EXPECT_EQ( 1, b.GetReferenceCount() );

  // Copies of Null() share its counter: n1 by copy construction and n2 by assignment each add one.
  const int before = SmartPointer<Base>::Null().GetReferenceCount();
  SmartPointer<Base> n1 = SmartPointer<Base>::Null();
  SmartPointer<Base> n2;
  n2 = n1;
  EXPECT_EQ( before + 2, SmartPointer<Base>::Null().GetReferenceCount() );
  EXPECT_EQ( before + 2, n2.GetReferenceCount() );
}

TEST_F( SmartPointerTest, CopiesShareAndLastOneDeletes )
{
  {
    SmartPointer<Base> p( new Base );
    {
      SmartPointer<Base> q = p;
      SmartConstPointer<Base> c = q;
      // p, q and the const pointer c share one counter.
      EXPECT_EQ( 3, p.GetReferenceCount() );
      EXPECT_EQ( p.GetPtr(), c.GetConstPtr() );
    }
    // The count falls back to 1 once q and c leave scope.
    EXPECT_EQ( 1, p.GetReferenceCount() );
    EXPECT_EQ( 1, Base::Alive );
  }
  EXPECT_EQ( 0, Base::Alive );
}

TEST_F( SmartPointerTest, SelfAssignmentKeepsObjectAndCount )
{
  SmartPointer<Base> p( new Base );
  SmartPointer<Base>& alias = p;
  // Self-assignment must not release the object before taking it again: count and object stay as
  // they were.
  p = alias;
  EXPECT_EQ( 1, p.GetReferenceCount() );
  EXPECT_EQ( 1, Base::Alive );
}

TEST_F( SmartPointerTest, AssigningToLastPointerDeletesFormerObject )
{
  SmartPointer<Base> p( new Base );
  Base* const second = new Base;
  EXPECT_EQ( 2, Base::Alive );
  // p was the only owner of the first object, so the assignment deletes it and Alive falls from 2
  // to 1.
  p = SmartPointer<Base>( second );
  EXPECT_EQ( 1, Base::Alive );
  EXPECT_EQ( second, p.GetPtr() );
}

TEST_F( SmartPointerTest, DowncastSharesOwnershipOrYieldsIndependentNull )
{
  SmartPointer<Base> base( new Derived );

  SmartPointer<Derived> derived = SmartPointer<Derived>::DowncastFrom( base );
  ASSERT_TRUE( derived );
  // A successful downcast shares the source's counter.
  EXPECT_EQ( 2, base.GetReferenceCount() );

  SmartPointer<Other> other = SmartPointer<Other>::DowncastFrom( base );
  EXPECT_FALSE( other );
  // A failed downcast gets its own null counter, leaving base's count unchanged.
  EXPECT_EQ( 2, base.GetReferenceCount() );

  SmartConstPointer<Derived> constDerived = SmartConstPointer<Derived>::DowncastFrom( SmartConstPointer<Base>( base ) );
  EXPECT_TRUE( constDerived );

  // The object outlives the source as long as the downcast view lives.
  base = SmartPointer<Base>();
  // derived and constDerived still own the Derived object after base lets go.
  EXPECT_EQ( 1, Base::Alive );
  derived = SmartPointer<Derived>();
  constDerived = SmartConstPointer<Derived>();
  EXPECT_EQ( 0, Base::Alive );
}

TEST_F( SmartPointerTest, ConcurrentCopiesKeepCountExact )
{
  // Each thread holds the copy it captured until its function returns, on top of 10000 copy and
  // release pairs; once all threads are joined, only shared remains.
  SmartPointer<Base> shared( new Base );
  std::vector<std::thread> threads;
  for ( int t = 0; t < 4; ++t )
    threads.emplace_back(
      [shared]()
      {
        for ( int i = 0; i < 10000; ++i )
        {
          SmartPointer<Base> copy = shared;
          SmartConstPointer<Base> constCopy = copy;
        }
      } );
  for ( auto& thread : threads )
    thread.join();
  EXPECT_EQ( 1, shared.GetReferenceCount() );
  EXPECT_EQ( 1, Base::Alive );
}
