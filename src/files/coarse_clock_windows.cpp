/*
 * Returns the milliseconds since Windows started, converted to nanoseconds by chrono.
 */
#include <windows.h>

#include "files/coarse_clock.h"

namespace files {

std::chrono::nanoseconds CoarseMonotonicNow() {
  return std::chrono::milliseconds(GetTickCount64());
}

}  // namespace files
