// vexar::ProgressBar: the progress bar of a long point-mapping call, shown
// through the cli package's progress bars (their C interface), the R
// ecosystem's usual mechanism.
//
// Nothing is shown unless it was asked for and the cli package can be
// loaded; then cli decides how, as for any cli progress bar: a bar redrawn
// in place where the output is a dynamic terminal (a console, RStudio), a
// line now and then otherwise (Rscript or R CMD BATCH writing to a file or a
// pipe). Like cli's own bars it shows only in a call expected to take longer
// than cli's delay (option cli.progress_show_after, 2 seconds by default),
// once that delay has passed; the bar is made once the call has run for half
// a second (or the delay, if shorter), so short calls cost nothing.
// Update and Done are called on R's thread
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

  // Completes and ends the bar, if one was shown; called when the call is done.
  void Done();

private:
  double m_Total;

  bool m_Enabled;

  // cli's delay before a bar shows, in seconds.
  double m_ShowAfter = 2.0;

  // The cli bar, or NULL before it is shown.
  Rcpp::RObject m_Bar;
};

} // namespace vexar
