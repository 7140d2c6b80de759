/*
 * Turns one table value into the text a dump shows, by visiting the variant with one overload for
 * each alternative. Dates, times and timestamps share DateText and TimeText, so a timestamp reads
 * as a date, a space and a time. Quoting is a separate step: ValueText returns bare text, and
 * CsvField works on any text without knowing where it came from.
 */
#include "cli/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "paradox/field_codec.h"
#include "text/cp1252.h"

namespace cli {
namespace {

std::string DateText(std::int32_t day) {
  const paradox::CivilDate d = paradox::DateFromDayNumber(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Hours are not wrapped at 24: 3,661,005 ms gives 01:01:01.005 and 90,000,000 ms gives
// 25:00:00.000. A negative count would put a sign into several parts, so the visitor prints those
// as plain numbers instead.
std::string TimeText(std::int64_t ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return buf;
}

std::string DoubleText(double v) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating null, so the end has to come from result.ptr.
  return std::string(buf, result.ptr);
}

std::string Hex(const std::string& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (char c : data) {
    // Plain char may be signed, and a byte such as 0xE7 would then be negative and index before
    // kDigits; unsigned, it gives "e7".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

struct Visitor {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& text) const { return text::Cp1252ToUtf8(text); }
  std::string operator()(double v) const { return DoubleText(v); }
  std::string operator()(std::int32_t v) const { return std::to_string(v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(paradox::Date d) const { return DateText(d.day); }
  std::string operator()(paradox::Time t) const {
    return t.milliseconds < 0 ? std::to_string(t.milliseconds) : TimeText(t.milliseconds);
  }
  std::string operator()(const paradox::Timestamp& t) const {
    // Values no calendar can show (damaged or far outside the years 1-9999) print as the number.
    constexpr double kMsPerDay = 86'400'000.0;
    // The finite test is needed for NaN, which compares false against both bounds and would
    // otherwise reach the integer casts.
    if (!std::isfinite(t.milliseconds) || t.milliseconds < kMsPerDay ||
        t.milliseconds >= 3'652'060.0 * kMsPerDay) {
      return DoubleText(t.milliseconds);
    }
    const double days = std::floor(t.milliseconds / kMsPerDay);
    // The rest after whole days: 176,461,005 ms is day 2 and 3,661,005 ms, so the time part reads
    // 01:01:01.005.
    const auto ms = static_cast<std::int64_t>(std::llround(t.milliseconds - days * kMsPerDay));
    return DateText(static_cast<std::int32_t>(days)) + " " + TimeText(ms);
  }
  std::string operator()(const paradox::Bcd& b) const { return b.decimal; }
  std::string operator()(const paradox::Bytes& b) const { return Hex(b.data); }
};

}  // namespace

std::string ValueText(const paradox::Value& value) { return std::visit(Visitor{}, value); }

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // An inner quote is doubled, so 5" pipe becomes "5"" pipe".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace cli
