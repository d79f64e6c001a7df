// vexa::Progress: the hook through which long computations report nested
// progress.
//
// Computations call the static Begin, SetProgress and Done; these forward to
// the one installed reporter (SetProgressInstance), a subclass that shows the
// progress and supplies UpdateProgress. With no reporter installed every
// static call returns at once and SetProgress returns OK. Ranges nest: each
// Begin opens a range inside the current one, each Done closes the innermost;
// the completed part of an inner range counts as that fraction of one
// increment of the range enclosing it. The installed reporter is process-wide
// and unsynchronised: install it and report from the host thread only.

#pragma once

#include <deque>
#include <string>

namespace vexa
{

class Progress
{
public:
  // The status a reporter gives back: OK to go on, or a request to stop.
  enum ResultEnum
  {
    OK = 0,
    INTERRUPT = 1
  };

  // One level of progress: from start to end in steps of increment.
  class Range
  {
  public:
    Range( const double start, const double end, const double increment, const std::string& taskName );

    // How far the range is, counting nextTaskFraction of the step under way.
    double GetFractionComplete( const double nextTaskFraction = 0 ) const;

    double m_Start;
    double m_End;
    double m_Increment;
    double m_Current;
    std::string m_TaskName;
  };

  virtual ~Progress() = default;

  // Makes reporter the one that receives progress; null removes it.
  static void SetProgressInstance( Progress* const reporter );

  static void Begin( const double start, const double end, const double increment, const std::string& taskName );

  // Sets the innermost range's current value; returns the reporter's status.
  static ResultEnum SetProgress( const double progress );

  static void Done();

  // Opens a range (current = start) inside the current one.
  virtual void BeginVirtual( const double start, const double end, const double increment, const std::string& taskName );

  // Closes the innermost range, if any.
  virtual void DoneVirtual();

  // Sets the current value of the innermost range, if any.
  void SetProgressCurrent( const double progress );

  // The overall fraction completed; 0 with no range.
  double GetFractionComplete() const;

  // The task name of the outermost range; empty with no range.
  std::string GetCurrentTaskName() const;

protected:
  Progress() = default;

  // Shows the progress; called by every SetProgress.
  virtual ResultEnum UpdateProgress() = 0;

private:
  // The innermost range at the front, the outermost at the back.
  std::deque<Range> m_RangeStack;

  static Progress* ProgressInstance;
};

} // namespace vexa
