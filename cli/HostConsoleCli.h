// vexar::CliInterrupt: the interrupt of the command-line mapper. Catch()
// makes Ctrl-C (SIGINT) a request that the core's interrupt check turns into
// this exception between batches; the program then ends with status 130, as
// shells expect of a program ended by SIGINT.

#pragma once

#include <exception>

namespace vexar
{

class CliInterrupt : public std::exception
{
public:
  const char* what() const noexcept override { return "interrupted"; }

  // From now on SIGINT raises the request instead of ending the process.
  static void Catch();
};

} // namespace vexar
