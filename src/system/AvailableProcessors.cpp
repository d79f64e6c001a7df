/*
 * Works out the default thread count. It takes the reported hardware count, clamped to 1-256, and
 * lowers it by every positive limit from the affinity mask, the cgroup quota and four environment
 * variables. The parsing helpers return 0 for anything they cannot use, and Count treats 0 as no
 * limit, so an unset variable or an unreadable file never lowers the count.
 */
#include "system/AvailableProcessors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#if defined( __linux__ )
#include <sched.h>
#endif

namespace vexa
{

namespace
{

constexpr int MaxProcessors = 256;

// The first line of a file; empty when it cannot be read.
std::string
FirstLine( const std::string& path )
{
  // A file that cannot be opened gives an empty line, which FromQuota turns into 0.
  std::ifstream stream( path );
  std::string line;
  std::getline( stream, line );
  return line;
}

} // namespace

int
AvailableProcessors::FromText( const char* text )
{
  if ( !text || !*text )
    return 0;
  char* end = nullptr;
  // strtol sets errno only on overflow, so errno is cleared first; the ERANGE test below then
  // reflects this call alone.
  errno = 0;
  const long value = strtol( text, &end, 10 );
  // strtol accepts leading spaces, but trailing text such as "4x" or "4 " rejects the whole value.
  if ( *end || value <= 0 )
    return 0;
  // An overflowing positive value comes back as LONG_MAX with ERANGE and is capped at 256; an
  // overflowing negative one has already failed value <= 0.
  return ( errno == ERANGE ) ? MaxProcessors : static_cast<int>( std::min<long>( value, MaxProcessors ) );
}

int
AvailableProcessors::FromQuota( const std::string& text )
{
  std::istringstream stream( text );
  double quota = 0, period = 0;
  // The unlimited v2 quota "max 100000" fails the first extraction, and the unlimited v1 quota -1
  // fails the positivity test.
  if ( !( stream >> quota >> period ) || !std::isfinite( quota ) || !std::isfinite( period ) || quota <= 0 || period <= 0 )
    return 0;
  // Rounds half up, then raises to at least 1: "150000 100000" gives 2, and "10000 100000" gives
  // floor(0.6) = 0, raised to 1.
  return static_cast<int>( std::clamp( std::floor( quota / period + 0.5 ), 1.0, double( MaxProcessors ) ) );
}

int
AvailableProcessors::AffinityCount()
{
#if defined( __linux__ )
  cpu_set_t set;
  CPU_ZERO( &set );
  if ( sched_getaffinity( 0, sizeof( set ), &set ) == 0 )
    return CPU_COUNT( &set );
#endif
  return 0;
}

int
AvailableProcessors::CgroupQuotaCount()
{
#if defined( __linux__ )
  // The process's cgroup: "0::<path>" under cgroup v2, "<n>:<controllers>:<path>"
  // with "cpu" among the controllers under v1. Inside a container the
  // process's own cgroup is usually the root of the mounted hierarchy, so the
  // root's files are tried too.
  std::ifstream cgroups( "/proc/self/cgroup" );
  std::string line;
  while ( std::getline( cgroups, line ) )
  {
    const size_t first = line.find( ':' );
    const size_t second = ( first == std::string::npos ) ? first : line.find( ':', first + 1 );
    if ( second == std::string::npos )
      continue;
    // Wrapping the list in commas lets ",cpu," match only the cpu controller itself, not cpuset or
    // cpuacct; "4:cpu,cpuacct:/docker/x" matches.
    const std::string controllers = "," + line.substr( first + 1, second - first - 1 ) + ",";
    const std::string path = line.substr( second + 1 );
    if ( line.compare( 0, 3, "0::" ) == 0 )
    {
      // The process's own cgroup is tried first, then the root. The first positive count wins;
      // otherwise the next line of /proc/self/cgroup is tried.
      for ( const std::string& dir : { "/sys/fs/cgroup" + path, std::string( "/sys/fs/cgroup" ) } )
        if ( const int count = FromQuota( FirstLine( dir + "/cpu.max" ) ) )
          return count;
    }
    else if ( controllers.find( ",cpu," ) != std::string::npos )
    {
      for ( const std::string& dir : { "/sys/fs/cgroup/cpu" + path, std::string( "/sys/fs/cgroup/cpu" ) } )
        if ( const int count =
               FromQuota( FirstLine( dir + "/cpu.cfs_quota_us" ) + " " + FirstLine( dir + "/cpu.cfs_period_us" ) ) )
          return count;
    }
  }
#endif
  return 0;
}

int
AvailableProcessors::Count()
{
  // hardware_concurrency() may report 0 when the count is unknown.
  int count = std::clamp<int>( static_cast<int>( std::thread::hardware_concurrency() ), 1, MaxProcessors );
  const int limits[] = { AffinityCount(),
                         CgroupQuotaCount(),
                         FromText( getenv( "SLURM_CPUS_PER_TASK" ) ),
                         FromText( getenv( "NSLOTS" ) ),
                         FromText( getenv( "PBS_NUM_PPN" ) ),
                         FromText( getenv( "OMP_THREAD_LIMIT" ) ) };
  // Example: 16 reported, an affinity of 8, a quota of 2 and no variables set give 2.
  for ( const int limit : limits )
    if ( limit > 0 )
      count = std::min( count, limit );
  return count;
}

} // namespace vexa
