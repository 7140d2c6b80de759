/*
 * Turns system time into local calendar values through the C runtime's reentrant conversion calls.
 */
#include "platform/local_time.h"

namespace platform {

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::chrono::year_month_day LocalToday() {
  const std::tm now =
      LocalTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  // tm counts years from 1900 and months from 0: 124 and 1 give February 2024.
  return std::chrono::year_month_day{std::chrono::year{now.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(now.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(now.tm_mday)}};
}

}  // namespace platform
