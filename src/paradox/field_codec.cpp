#include "paradox/field_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "paradox/byte_order.h"
#include "paradox/codepage.h"
#include "paradox/errors.h"

namespace paradox {

// An empty span counts as all zero too.
bool IsAllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The span must not be empty, or the shift for the sign bit is negative. With two bytes, 80 05
// becomes 0x0005 after the flip and reads as 5; 7F FF becomes 0xFFFF, whose sign bit is set, so
// 65535 - 65536 gives -1.
std::int64_t GetFeInt(std::span<const std::uint8_t> bytes) {
  std::uint64_t raw = 0;
  for (std::uint8_t b : bytes) raw = (raw << 8) | b;
  const int bits = static_cast<int>(bytes.size()) * 8;
  const std::uint64_t signBit = std::uint64_t{1} << (bits - 1);
  raw ^= signBit;
  // Sign-extend the two's-complement value of `bits` bits.
  const auto value = static_cast<std::int64_t>(raw);
  return (raw & signBit) != 0 ? value - static_cast<std::int64_t>(signBit << 1) : value;
}

// Does no range check: bits above the width of `out` are dropped silently, so the caller must have
// checked the value, as EncodeField does. -1 in two bytes is stored as 7F FF.
void PutFeInt(std::span<std::uint8_t> out, std::int64_t value) {
  const int bits = static_cast<int>(out.size()) * 8;
  const std::uint64_t signBit = std::uint64_t{1} << (bits - 1);
  std::uint64_t raw = static_cast<std::uint64_t>(value) ^ signBit;
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(raw);
    raw >>= 8;
  }
}

// Undoes PutFeDouble: a set top bit marks a value that was not negative, and only that bit is
// cleared; otherwise all 64 bits are complemented. Eight zero bytes would give a NaN, so blanks
// must be caught before this call.
double GetFeDouble(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t raw = 0;
  for (std::uint8_t b : bytes) raw = (raw << 8) | b;
  if ((raw >> 63) != 0) {
    raw &= ~(std::uint64_t{1} << 63);
  } else {
    raw = ~raw;
  }
  return std::bit_cast<double>(raw);
}

void PutFeDouble(std::span<std::uint8_t, 8> out, double value) {
  // -0.0 compares equal to 0.0, so this assignment replaces it with the positive zero.
  if (value == 0.0) value = 0.0;  // folds -0.0
  std::uint64_t raw = std::bit_cast<std::uint64_t>(value);
  // Complementing a negative value also reverses the order of its magnitude bits, so that -2 sorts
  // before -1. 1.0 (3FF0...) is stored as BFF0... and -1.0 (BFF0...) as 400F FFFF..., which
  // compares lower.
  if ((raw >> 63) != 0) {
    raw = ~raw;
  } else {
    raw |= std::uint64_t{1} << 63;
  }
  for (std::size_t i = 8; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(raw);
    raw >>= 8;
  }
}

namespace {

// Two digits to a byte, these fill the 16 bytes after the lead byte.
constexpr int kBcdDigits = 32;

// Digit 0 is the high half of byte 1, digit 31 the low half of byte 16.
int BcdNibble(std::span<const std::uint8_t> bytes, int digit) {
  const std::uint8_t b = bytes[1 + static_cast<std::size_t>(digit / 2)];
  return digit % 2 == 0 ? (b >> 4) : (b & 0x0F);
}

}  // namespace

// The lead byte holds the sign in its top bit and the number of decimals in its low six; the
// digits of a negative value are stored complemented. -222.22 with two decimals has lead byte 42
// and ends in FD DD DD: each D flips to 2, the last two digits form the fraction, and the leading
// zeros are stripped from the other thirty.
std::string DecodeBcd(std::span<const std::uint8_t> bytes) {
  const bool positive = (bytes[0] & 0x80) != 0;
  // Six bits can say up to 63; the cap keeps the substr lengths below from going negative.
  const int decimals = std::min(bytes[0] & 0x3F, kBcdDigits);
  std::string digits;
  for (int i = 0; i < kBcdDigits; ++i) {
    int d = BcdNibble(bytes, i);
    if (!positive) d ^= 0x0F;
    // A damaged nibble cannot become a digit; show it as 0 rather than a stray character.
    digits.push_back(static_cast<char>('0' + (d > 9 ? 0 : d)));
  }
  std::string integer = digits.substr(0, static_cast<std::size_t>(kBcdDigits - decimals));
  const std::string fraction = digits.substr(static_cast<std::size_t>(kBcdDigits - decimals));
  const auto firstNonZero = integer.find_first_not_of('0');
  integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
  // Keeps a zero stored with the negative sign from reading as "-0".
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  std::string out = (!positive && !zero) ? "-" : "";
  out += integer;
  if (decimals > 0) out += "." + fraction;
  return out;
}

void EncodeBcd(std::string_view decimal, int decimals, std::span<std::uint8_t> out) {
  auto refuse = [&] {
    throw ValueRefusedError(
        messages::Say(messages::Id::EngineValueNotBcd,
                      {{"value", std::string(decimal)}, {"decimals", std::to_string(decimals)}}));
  };
  if (decimals < 0 || decimals > kBcdDigits) refuse();
  std::string_view text = decimal;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  std::string_view integer = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (integer.empty() && fraction.empty()) refuse();
  auto allDigits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!allDigits(integer) || !allDigits(fraction)) refuse();
  while (fraction.size() > static_cast<std::size_t>(decimals)) {
    if (fraction.back() != '0') refuse();
    fraction.remove_suffix(1);
  }
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  if (integer.size() > static_cast<std::size_t>(kBcdDigits - decimals)) refuse();
  std::string digits(static_cast<std::size_t>(kBcdDigits - decimals) - integer.size(), '0');
  digits += integer;
  digits += fraction;
  digits.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  if (digits.find_first_not_of('0') == std::string::npos) negative = false;
  out[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < kBcdDigits; i += 2) {
    int hi = digits[static_cast<std::size_t>(i)] - '0';
    int lo = digits[static_cast<std::size_t>(i + 1)] - '0';
    if (negative) {
      hi ^= 0x0F;
      lo ^= 0x0F;
    }
    out[1 + static_cast<std::size_t>(i / 2)] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
}

// Day numbers via the civil-from-days arithmetic over 400-year eras (146 097 days each).
CivilDate DateFromDayNumber(std::int32_t dayNumber) {
  // Counting years from 1 March puts the leap day at the end of a year, where it shifts no other
  // month. Day 1 gives z = 306, then month index 10 and day 1, which is 0001-01-01.
  const std::int64_t z = std::int64_t{dayNumber} - 1 + 306;  // days since 0000-03-01
  // Division truncates toward zero; the offset makes it round down for negative z, so `doe` stays
  // within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, (146096 - 100 + 4 -
  // 1) / 365 gives 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on span 153 days (31+30+31+30+31), which lets integer arithmetic find
  // the month without a table.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// Inverse of DateFromDayNumber, by the same March-based eras. The date is not checked: 29 February
// of a common year yields the number of 1 March.
std::int32_t DayNumberFromDate(int year, int month, int day) {
  const std::int64_t y = std::int64_t{year} - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int32_t>(era * 146097 + doe - 306 + 1);
}

BlobPointer DecodeBlobPointer(std::span<const std::uint8_t> bytes) {
  BlobPointer p;
  // The last ten bytes are the pointer, whatever the field's width; a shorter span would wrap this
  // subtraction. `leader` is a view into `bytes`, so the result must not outlive them.
  const std::size_t leader = bytes.size() - 10;
  p.leader = bytes.first(leader);
  p.address = GetU32(bytes.data() + leader);
  p.length = GetU32(bytes.data() + leader + 4);
  p.modification = GetU16(bytes.data() + leader + 8);
  return p;
}

Value DecodeField(const FieldDef& field, std::span<const std::uint8_t> bytes, int codePage) {
  switch (field.type) {
    // Handled ahead of the blank test because only the first byte decides here: whatever follows a
    // zero byte is ignored.
    case FieldType::Alpha: {
      const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
      if (end == bytes.begin()) return std::monostate{};
      return TableTextToCp1252(codePage,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::size_t>(end - bytes.begin())));
    }
    default:
      break;
  }
  // Must come before the number cases, which would turn a blank into the lowest integer or a NaN.
  if (IsAllZero(bytes)) return std::monostate{};
  switch (field.type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Autoinc:
      return static_cast<std::int32_t>(GetFeInt(bytes));
    case FieldType::Date:
      return Date{static_cast<std::int32_t>(GetFeInt(bytes))};
    case FieldType::Time:
      return Time{static_cast<std::int32_t>(GetFeInt(bytes))};
    case FieldType::Number:
    case FieldType::Money:
      return GetFeDouble(bytes.first<8>());
    case FieldType::Timestamp:
      return Timestamp{GetFeDouble(bytes.first<8>())};
    case FieldType::Logical:
      // The top bit only marks the field as filled: 80 is false, 81 is true.
      return (bytes[0] & 0x7F) != 0;
    case FieldType::Bcd:
      return Bcd{DecodeBcd(bytes)};
    case FieldType::Bytes:
      return Bytes{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    default:
      return std::monostate{};  // BLOBs are read through the .MB
  }
}

namespace {

[[noreturn]] void RefuseValue(const FieldDef& field, const std::string& why) {
  throw ValueRefusedError(
      messages::Say(messages::Id::EngineFieldRefused, {{"field", field.name}, {"detail", why}}));
}

// The value must hold exactly this type; nothing is converted, so an integer is refused for a
// Number field. The reference points into `value`.
template <typename T>
const T& Expect(const FieldDef& field, const Value& value) {
  const T* v = std::get_if<T>(&value);
  if (v == nullptr) {
    RefuseValue(field, "a value of another kind cannot be stored in a " +
                           std::string(FieldTypeName(field.type)) + " field");
  }
  return *v;
}

// A zero byte is refused because decoding would stop there and lose the rest. Length is measured
// after conversion, since the field's width counts bytes in the table's code page. The bytes after
// the text are left alone, relying on EncodeField having cleared them.
void PutText(const FieldDef& field, std::string_view text, std::span<std::uint8_t> out,
             int codePage) {
  if (text.find('\0') != std::string_view::npos) RefuseValue(field, "text holds a zero byte");
  auto encoded = Cp1252ToTableText(codePage, text);
  if (!encoded) {
    RefuseValue(field, "text holds a character that code page " + std::to_string(codePage) +
                           " cannot hold");
  }
  if (encoded->size() > out.size()) {
    RefuseValue(field, "text of " + std::to_string(encoded->size()) +
                           " characters is longer than the field (" + std::to_string(out.size()) +
                           ")");
  }
  std::memcpy(out.data(), encoded->data(), encoded->size());
}

}  // namespace

void EncodeField(const FieldDef& field, const Value& value, std::span<std::uint8_t> out,
                 int codePage) {
  // This alone writes a blank, and it pads short text and bytes. It runs before any check, so a
  // refused value still leaves the field's former content erased.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  if (std::holds_alternative<std::monostate>(value)) return;
  switch (field.type) {
    case FieldType::Alpha:
      PutText(field, Expect<std::string>(field, value), out, codePage);
      return;
    case FieldType::Bytes: {
      const auto& data = Expect<Bytes>(field, value).data;
      if (data.size() > out.size()) RefuseValue(field, "more bytes than the field holds");
      std::memcpy(out.data(), data.data(), data.size());
      return;
    }
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Autoinc: {
      const std::int64_t v = Expect<std::int32_t>(field, value);
      // The range is symmetric because the lowest value, such as -32768 for a Short, would encode
      // as all zeros and read back as blank.
      const std::int64_t limit = field.type == FieldType::Short ? 32767 : 2147483647;
      if (v < -limit || v > limit) RefuseValue(field, std::to_string(v) + " is out of range");
      PutFeInt(out, v);
      return;
    }
    case FieldType::Date: {
      const std::int32_t day = Expect<Date>(field, value).day;
      if (day <= 0) RefuseValue(field, "date before 0001-01-01");
      PutFeInt(out, day);
      return;
    }
    case FieldType::Time: {
      const std::int32_t ms = Expect<Time>(field, value).milliseconds;
      // A day has 86,400,000 ms, so 86,399,999 is the last time accepted.
      if (ms < 0 || ms >= 86'400'000) RefuseValue(field, "time outside one day");
      PutFeInt(out, ms);
      return;
    }
    case FieldType::Number:
    case FieldType::Money:
    case FieldType::Timestamp: {
      const double v = field.type == FieldType::Timestamp
                           ? Expect<Timestamp>(field, value).milliseconds
                           : Expect<double>(field, value);
      // Besides having no place in the numeric order, a NaN with every bit set would be
      // complemented to all zeros, the blank pattern.
      if (!std::isfinite(v)) RefuseValue(field, "not a finite number");
      PutFeDouble(out.first<8>(), v);
      return;
    }
    case FieldType::Logical:
      out[0] = Expect<bool>(field, value) ? 0x81 : 0x80;
      return;
    case FieldType::Bcd: {
      try {
        EncodeBcd(Expect<Bcd>(field, value).decimal, field.size, out);
      } catch (const RefusedError& e) {
        // EncodeBcd does not know the field, so its message is passed on with the name added.
        RefuseValue(field, e.what());
      }
      return;
    }
    case FieldType::Memo:
    case FieldType::FormattedMemo:
    case FieldType::Binary:
    case FieldType::Ole:
    case FieldType::Graphic: {
      std::string data;
      // Memo text goes through the code page; the other kinds are stored byte for byte.
      if (field.type == FieldType::Memo || field.type == FieldType::FormattedMemo) {
        const auto& text = Expect<std::string>(field, value);
        auto encoded = Cp1252ToTableText(codePage, text);
        if (!encoded) RefuseValue(field, "text holds a character the code page cannot hold");
        data = std::move(*encoded);
      } else {
        data = Expect<Bytes>(field, value).data;
      }
      const std::size_t leader = out.size() - 10;
      // Data beyond the leader needs space in the .MB, which only the BLOB writer may allocate.
      if (data.size() > leader || field.type == FieldType::Graphic) {
        RefuseValue(field, "BLOB data longer than the field's leader cannot be stored");
      }
      std::memcpy(out.data(), data.data(), data.size());
      // Address and modification stay zero from the clearing above. The length never exceeds the
      // leader here, so BlobPointer::Inline() is true on reading.
      PutU32(out.data() + leader + 4, static_cast<std::uint32_t>(data.size()));
      return;
    }
  }
}

}  // namespace paradox
