#include "tables/float_text.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace tables {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading spaces, then one optional sign; true for a minus. `i` ends on the first character after.
bool SkipSpacesAndSign(std::string_view text, std::size_t& i) {
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
  return false;
}

// Beyond this the value is out of a double's range whatever the digits, so larger exponents need
// not be counted exactly (and a long run of exponent digits cannot overflow the counter).
constexpr std::int64_t kExponentLimit = 100000;

}  // namespace

std::optional<double> ParseFloatText(std::string_view text, char separator) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const bool negative = SkipSpacesAndSign(text, i);

  std::string integerDigits;
  std::string fractionDigits;
  while (i < n && IsDigit(text[i])) integerDigits += text[i++];
  if (i < n && text[i] == separator) {
    ++i;
    while (i < n && IsDigit(text[i])) fractionDigits += text[i++];
  }
  if (integerDigits.empty() && fractionDigits.empty()) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    const std::size_t exponentStart = i;
    while (i < n && IsDigit(text[i])) {
      if (exponent < kExponentLimit) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exponentStart) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }

  while (i < n && text[i] == ' ') ++i;
  if (i != n) return std::nullopt;

  // Where the first significant digit stands tells overflow from underflow when the
  // conversion reports a range error.
  std::string digits = integerDigits + fractionDigits;
  const std::size_t firstSignificant = digits.find_first_not_of('0');
  if (firstSignificant == std::string::npos) return 0.0;
  const std::int64_t magnitude = static_cast<std::int64_t>(integerDigits.size()) -
                                 static_cast<std::int64_t>(firstSignificant) + exponent;

  std::string normalized;
  if (negative) normalized += '-';
  normalized += integerDigits.empty() ? std::string("0") : integerDigits;
  if (!fractionDigits.empty()) normalized += "." + fractionDigits;
  normalized += "e" + std::to_string(exponent);

  double value = 0;
  const auto [end, error] =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  if (error == std::errc::result_out_of_range) {
    if (magnitude > 0) return std::nullopt;
    return 0.0;
  }
  if (error != std::errc() || end != normalized.data() + normalized.size()) return std::nullopt;
  if (value == 0) return 0.0;  // never a negative zero
  return value;
}

std::optional<long long> ParseIntegerText(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const bool negative = SkipSpacesAndSign(text, i);
  long long value = 0;
  bool anyDigit = false;
  while (i < n && IsDigit(text[i])) {
    anyDigit = true;
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return std::nullopt;
    ++i;
  }
  while (i < n && text[i] == ' ') ++i;
  if (!anyDigit || i != n) return std::nullopt;
  if (negative) value = -value;
  if (value < -2147483648LL || value > 2147483647LL) return std::nullopt;
  return value;
}

}  // namespace tables
