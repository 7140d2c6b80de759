#pragma once

#include <chrono>
#include <ctime>

// The local calendar: the date a table's validity is judged by, and the time a backup is named by.
namespace platform {

// `seconds` broken down in the user's time zone.
std::tm LocalTime(std::time_t seconds);

// Today's date in the user's time zone.
std::chrono::year_month_day LocalToday();

}  // namespace platform
