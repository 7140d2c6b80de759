#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "paradox/schema.h"
#include "paradox/value.h"

// Field encoding ("FE"): how values sit inside records and index keys. Numbers are big-endian
// with the sign bit flipped (doubles: every byte complemented when negative) so that an unsigned
// byte-wise compare gives numeric order and all-zero bytes mean "no value". See
// docs/paradox-format.md, "Field encoding".
namespace paradox {

bool IsAllZero(std::span<const std::uint8_t> bytes);

// Integers of width 1, 2 or 4 (Short, Long, Autoinc, Date, Time; also the three shorts of an
// index entry). GetFeInt of blank bytes returns the most negative value, which is never stored.
std::int64_t GetFeInt(std::span<const std::uint8_t> bytes);
void PutFeInt(std::span<std::uint8_t> out, std::int64_t value);

// Number, Money, Timestamp. -0.0 is stored as +0.0 (else it would read back as a different
// byte pattern than 0 and sort before it).
double GetFeDouble(std::span<const std::uint8_t, 8> bytes);
void PutFeDouble(std::span<std::uint8_t, 8> out, double value);

// BCD: 17 bytes, `decimals` fraction digits. Decode gives "-222.22"; Encode refuses (RefusedError)
// text that is not a plain decimal or that does not fit 32 digits with that many decimals.
std::string DecodeBcd(std::span<const std::uint8_t> bytes);
void EncodeBcd(std::string_view decimal, int decimals, std::span<std::uint8_t> out);

// Proleptic Gregorian day numbers, 0001-01-01 = 1.
struct CivilDate {
  int year = 1;
  int month = 1;
  int day = 1;
};
CivilDate DateFromDayNumber(std::int32_t dayNumber);
std::int32_t DayNumberFromDate(int year, int month, int day);

// The record part of a BLOB field: `leader` bytes of the data, then where the rest lives.
struct BlobPointer {
  std::span<const std::uint8_t> leader;
  std::uint32_t address =
      0;  // offset in the .MB with the slot (0xFF = whole block) in the low byte
  std::uint32_t length = 0;
  std::uint16_t modification = 0;
  std::uint64_t BlockOffset() const { return address & 0xFFFFFF00u; }
  std::uint8_t Slot() const { return static_cast<std::uint8_t>(address & 0xFFu); }
  bool Inline() const { return length <= leader.size(); }
};
// `bytes` is the whole field (size >= 10).
BlobPointer DecodeBlobPointer(std::span<const std::uint8_t> bytes);

// Decodes a non-BLOB field. Alpha text is converted from `codePage` to Windows-1252. An Alpha
// field reads up to its first zero byte; a blank field (all zero bytes) reads as monostate, Bytes
// included, as the format cannot tell zero bytes from no value there.
Value DecodeField(const FieldDef& field, std::span<const std::uint8_t> bytes, int codePage);

// Encodes a non-BLOB field, or a BLOB whose data fits its leader. RefusedError (with the field's
// name) for a value the field cannot hold exactly.
void EncodeField(const FieldDef& field, const Value& value, std::span<std::uint8_t> out,
                 int codePage);

}  // namespace paradox
