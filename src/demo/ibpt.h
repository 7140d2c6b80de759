#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace demo {

// A sample IBPT table in the published format: the header, then `dataLines` lines (NCM goods
// with an exception line here and there, then NBS services, then LC 116 items), Windows-1252,
// CRLF line ends. Codes, rates and descriptions are invented but shaped like the real ones; every
// code of the demo catalogue is among them when there is room. The table is valid from the first
// day of the month of `madeOn` (today when not given) to the last day of the month after, and its
// version names that year and half-year, so that a demo updates without a warning when it is made.
// The same seed and day give the same bytes.
std::string GenerateIbptTable(int dataLines, std::uint32_t seed = 2026,
                              std::optional<std::chrono::year_month_day> madeOn = std::nullopt);

}  // namespace demo
