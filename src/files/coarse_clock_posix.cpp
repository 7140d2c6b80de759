/*
 * Reads the kernel's tick-driven monotonic clock, or steady_clock where that clock is not defined
 * or the call fails.
 */
#include <time.h>

#include "files/coarse_clock.h"

namespace files {

std::chrono::nanoseconds CoarseMonotonicNow() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) {
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }
#endif
  return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace files
