#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace paradox {

struct Date {
  std::int32_t day = 0;  // proleptic Gregorian, 0001-01-01 = 1
  bool operator==(const Date&) const = default;
};
struct Time {
  std::int32_t milliseconds = 0;  // since midnight
  bool operator==(const Time&) const = default;
};
struct Timestamp {
  double milliseconds = 0;  // day * 86'400'000 + milliseconds of the day
  bool operator==(const Timestamp&) const = default;
};
struct Bcd {
  std::string decimal;  // "-222.22": sign, digits, '.' and exactly the field's number of decimals
  bool operator==(const Bcd&) const = default;
};
struct Bytes {
  std::string data;  // raw bytes: Bytes fields and binary, OLE and graphic BLOBs
  bool operator==(const Bytes&) const = default;
};

// One decoded field value. monostate = blank (no value).
// std::string: Alpha, memo and formatted memo text, in Windows-1252.
// double: Number and Money. std::int32_t: Short, Long and Autoinc. bool: Logical.
using Value = std::variant<std::monostate, std::string, double, std::int32_t, bool, Date, Time,
                           Timestamp, Bcd, Bytes>;

}  // namespace paradox
