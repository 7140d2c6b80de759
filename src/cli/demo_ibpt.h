#pragma once

#include <cstdint>
#include <string>

namespace cli {

// A sample IBPT table in the published format: the header, then `dataLines` lines (NCM goods
// with an exception line here and there, then NBS services, then LC 116 items), Windows-1252,
// CRLF line ends. Codes, rates and descriptions are invented but shaped like the real ones; every
// code of the demo catalogue is among them when there is room. The same seed gives the same bytes.
std::string GenerateIbptTable(int dataLines, std::uint32_t seed = 2026);

}  // namespace cli
