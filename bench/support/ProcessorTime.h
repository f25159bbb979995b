#pragma once
// The processor time used so far, user and system together, by the process
// (RUSAGE_SELF) or by the calling thread alone (RUSAGE_THREAD): what the idle
// benchmarks compare against the wall-clock time of a wait.

#include <sys/resource.h>

namespace pelicore::bench {

inline double ProcessorSeconds(int Who = RUSAGE_SELF) {
  rusage U{};
  ::getrusage(Who, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

}  // namespace pelicore::bench
