// Counts the global operator new calls of a test program, so a test can show
// that a code path allocates nothing: compare AllocationCount() before and
// after. The replacement operators live in AllocationCounter.cpp, which every
// test program links.

#pragma once

namespace vexa
{
namespace test
{

long AllocationCount();

} // namespace test
} // namespace vexa
