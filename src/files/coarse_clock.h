#pragma once

#include <chrono>

namespace files {

// The system's monotonic time as its scheduler ticks it, in nanoseconds from an arbitrary start.
// It costs a few nanoseconds to read, where the precise clock costs about twenty; it moves in
// steps of the system's tick (1 to 16 ms). For deadlines of hundreds of milliseconds that a long
// run tests at every call it makes.
std::chrono::nanoseconds CoarseMonotonicNow();

}  // namespace files
