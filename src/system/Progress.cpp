/*
 * Keeps each reporter's nested ranges in a deque, innermost at the front, and folds them into one
 * overall fraction. The static calls forward to the one installed reporter and return at once
 * without one; Begin pushes a range, Done pops the innermost, and SetProgress updates the
 * innermost before asking the reporter to show it.
 */
#include "system/Progress.h"

namespace vexa
{

Progress* Progress::ProgressInstance = nullptr;

Progress::Range::Range( const double start, const double end, const double increment, const std::string& taskName )
  : m_Start( start ),
    m_End( end ),
    m_Increment( increment ),
    m_Current( start ),
    m_TaskName( taskName )
{
}

double
Progress::Range::GetFractionComplete( const double nextTaskFraction ) const
{
  return ( this->m_Current + nextTaskFraction * this->m_Increment - this->m_Start ) / ( this->m_End - this->m_Start );
}

void
Progress::SetProgressInstance( Progress* const reporter )
{
  ProgressInstance = reporter;
}

void
Progress::Begin( const double start, const double end, const double increment, const std::string& taskName )
{
  if ( ProgressInstance )
    ProgressInstance->BeginVirtual( start, end, increment, taskName );
}

Progress::ResultEnum
Progress::SetProgress( const double progress )
{
  if ( !ProgressInstance )
    return OK;
  ProgressInstance->SetProgressCurrent( progress );
  // Every SetProgress calls UpdateProgress, so a reporter's INTERRUPT reaches the caller here.
  return ProgressInstance->UpdateProgress();
}

void
Progress::Done()
{
  if ( ProgressInstance )
    ProgressInstance->DoneVirtual();
}

void
Progress::BeginVirtual( const double start, const double end, const double increment, const std::string& taskName )
{
  this->m_RangeStack.emplace_front( start, end, increment, taskName );
}

void
Progress::DoneVirtual()
{
  if ( !this->m_RangeStack.empty() )
    this->m_RangeStack.pop_front();
}

void
Progress::SetProgressCurrent( const double progress )
{
  if ( !this->m_RangeStack.empty() )
    this->m_RangeStack.front().m_Current = progress;
}

double
Progress::GetFractionComplete() const
{
  double fraction = 0;
  // Going from the innermost range outward, each level's fraction counts as that part of one
  // increment of the next; inner 0..4 at 2 gives 0.5, then outer 0..10 step 1 at 3 gives (3 + 0.5
  // * 1 - 0) / 10 = 0.35.
  for ( const Range& range : this->m_RangeStack )
    fraction = range.GetFractionComplete( fraction );
  return fraction;
}

std::string
Progress::GetCurrentTaskName() const
{
  return this->m_RangeStack.empty() ? std::string() : this->m_RangeStack.back().m_TaskName;
}

} // namespace vexa
