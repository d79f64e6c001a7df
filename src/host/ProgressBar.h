// vexar::ProgressBar: the progress bar of a long point-mapping call, shown
// through the cli package's progress bars (their C interface), the R
// ecosystem's usual mechanism.
//
// Nothing is shown unless it was asked for, the session is interactive and
// the cli package can be loaded. Even then the bar is made only once the
// call has run for half a second and is expected to take more than two in
// all, so short calls cost nothing. Update and Done are called on R's thread
// only; an R error inside cli surfaces as Rcpp's long-jump exception, never
// as a long jump across C++ frames.

#pragma once

#include <Rcpp.h>

namespace vexar
{

class ProgressBar
{
public:
  // total: the number of units (points) of the whole call.
  explicit ProgressBar( double total, bool requested );

  // done units after elapsedSeconds since the call started.
  void Update( double done, double elapsedSeconds );

  // Ends the bar, if one was shown.
  void Done();

private:
  double m_Total;

  bool m_Enabled;

  // The cli bar, or NULL before it is shown.
  Rcpp::RObject m_Bar;
};

} // namespace vexar
