/*
 * Tests the global progress facility: Begin, SetProgress and Done keep a stack of nested ranges,
 * and each SetProgress hands control to the installed reporter's UpdateProgress, whose answer it
 * returns. The fraction and task name the reporter sees are those of the outermost range, with
 * inner ranges counting as part of one outer step. The fixture installs a CountingReporter before
 * each test and removes it afterwards, so no reporter outlives its test.
 */
#include "system/Progress.h"

#include <gtest/gtest.h>

#include <string>

using vexa::Progress;

namespace
{

// A reporter that counts its updates and answers with a set status.
class CountingReporter : public Progress
{
public:
  int m_Updates = 0;
  ResultEnum m_Answer = OK;

protected:
  // The hook SetProgress calls once per update; returning m_Answer lets a test choose the status
  // SetProgress passes on.
  ResultEnum UpdateProgress() override
  {
    ++this->m_Updates;
    return this->m_Answer;
  }
};

// Installs a reporter for one test and removes it afterwards.
class ProgressTest : public ::testing::Test
{
protected:
  void SetUp() override { Progress::SetProgressInstance( &this->m_Reporter ); }
  void TearDown() override { Progress::SetProgressInstance( nullptr ); }

  CountingReporter m_Reporter;
};

} // namespace

TEST( Progress, WithoutAReporterEveryCallIsInert )
{
  Progress::SetProgressInstance( nullptr );
  Progress::Begin( 0, 10, 1, "task" );
  EXPECT_EQ( Progress::OK, Progress::SetProgress( 5 ) );
  Progress::Done();
}

TEST( Progress, RangeFractionCountsPartOfTheNextStep )
{
  Progress::Range range( 0, 10, 1, "outer" );
  // Fraction is (current - start) / (end - start), so 5 of 0..10 gives 0.5; passing 0.5 adds half
  // of the step of 1: (5 + 0.5) / 10 = 0.55.
  range.m_Current = 5;
  EXPECT_DOUBLE_EQ( 0.5, range.GetFractionComplete() );
  EXPECT_DOUBLE_EQ( 0.55, range.GetFractionComplete( 0.5 ) );

  const Progress::Range shifted( 10, 20, 2, "from ten" );
  EXPECT_DOUBLE_EQ( 0.0, shifted.GetFractionComplete() ); // current starts at start
}

TEST_F( ProgressTest, NestedRangesCountTheInnerAsPartOfOneOuterStep )
{
  EXPECT_DOUBLE_EQ( 0.0, this->m_Reporter.GetFractionComplete() );
  EXPECT_EQ( "", this->m_Reporter.GetCurrentTaskName() );

  Progress::Begin( 0, 10, 1, "outer" );
  EXPECT_EQ( Progress::OK, Progress::SetProgress( 5 ) );
  EXPECT_DOUBLE_EQ( 0.5, this->m_Reporter.GetFractionComplete() );

  // The inner range fills the outer's next step: 2 of 4 is half of one step of 1 in 10, so 0.5 +
  // 0.05 = 0.55, while the name stays the outer one.
  Progress::Begin( 0, 4, 1, "inner" );
  Progress::SetProgress( 2 );
  EXPECT_DOUBLE_EQ( 0.55, this->m_Reporter.GetFractionComplete() );
  EXPECT_EQ( "outer", this->m_Reporter.GetCurrentTaskName() );
  // One update per SetProgress call, here the calls for the outer and the inner range.
  EXPECT_EQ( 2, this->m_Reporter.m_Updates );

  // Closing the inner range restores the outer fraction; closing the outer leaves no range open.
  Progress::Done();
  EXPECT_DOUBLE_EQ( 0.5, this->m_Reporter.GetFractionComplete() );
  Progress::Done();
  EXPECT_DOUBLE_EQ( 0.0, this->m_Reporter.GetFractionComplete() );
  Progress::Done(); // closing with no range open does nothing
  EXPECT_EQ( "", this->m_Reporter.GetCurrentTaskName() );
}

TEST_F( ProgressTest, SetProgressReturnsTheReportersStatus )
{
  Progress::Begin( 0, 1, 0.1, "task" );
  this->m_Reporter.m_Answer = Progress::INTERRUPT;
  EXPECT_EQ( Progress::INTERRUPT, Progress::SetProgress( 0.3 ) );
  // 0.3 of the range 0..1 with step 0.1.
  EXPECT_NEAR( 0.3, this->m_Reporter.GetFractionComplete(), 1e-12 );
  Progress::Done();

  // With no range the hook still answers; nothing is set.
  EXPECT_EQ( Progress::INTERRUPT, Progress::SetProgress( 0.7 ) );
  EXPECT_DOUBLE_EQ( 0.0, this->m_Reporter.GetFractionComplete() );
}
