// Field encoding in both directions against byte patterns the original engine wrote, and the
// code-page conversions of table text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <iconv.h>
#endif

#include "paradox/codepage.h"
#include "paradox/errors.h"
#include "paradox/field_codec.h"

namespace paradox {
namespace {

using ByteList = std::vector<std::uint8_t>;

// One value and its stored bytes, used in both directions: the value must encode to exactly these
// bytes and they must decode to an equal value.
struct Golden {
  const char* what;
  FieldDef field;
  Value value;
  ByteList bytes;
};

// For a Bcd field `size` is the number of decimals, not a width: such a field takes 17 bytes
// whatever its size.
FieldDef Def(FieldType type, int size) { return FieldDef{"F", type, size}; }

// Integers are big-endian with the sign bit flipped: 111 is 0x006F and is stored as 80 6F, -222 is
// 0xFF22 and is stored as 7F 22. Doubles flip the sign bit when positive and all bits when
// negative: 1.0 goes from 3FF0... to BFF0..., -1.0 from BFF0... to 400FFF.... A Bcd's first byte
// carries sign and decimals (C2 for two), and a negative one has its digits inverted, so 02 22 22
// becomes FD DD DD.
std::vector<Golden> GoldenVectors() {
  // All zero bytes mean blank, which is why the number 0 is stored with its top bit set.
  const ByteList zero8(8, 0);
  return {
      {"short 111", Def(FieldType::Short, 2), std::int32_t{111}, {0x80, 0x6F}},
      {"short -222", Def(FieldType::Short, 2), std::int32_t{-222}, {0x7F, 0x22}},
      {"long 111", Def(FieldType::Long, 4), std::int32_t{111}, {0x80, 0x00, 0x00, 0x6F}},
      {"autoinc 1", Def(FieldType::Autoinc, 4), std::int32_t{1}, {0x80, 0x00, 0x00, 0x01}},
      {"number 0", Def(FieldType::Number, 8), 0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"number 1", Def(FieldType::Number, 8), 1.0, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"number -1",
       Def(FieldType::Number, 8),
       -1.0,
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"number 13.45",
       Def(FieldType::Number, 8),
       13.45,
       {0xC0, 0x2A, 0xE6, 0x66, 0x66, 0x66, 0x66, 0x66}},
      {"money 111.11",
       Def(FieldType::Money, 8),
       111.11,
       {0xC0, 0x5B, 0xC7, 0x0A, 0x3D, 0x70, 0xA3, 0xD7}},
      {"money -222.22",
       Def(FieldType::Money, 8),
       -222.22,
       {0x3F, 0x94, 0x38, 0xF5, 0xC2, 0x8F, 0x5C, 0x28}},
      {"date 2011-11-11", Def(FieldType::Date, 4), Date{734452}, {0x80, 0x0B, 0x34, 0xF4}},
      {"time 11:11:11", Def(FieldType::Time, 4), Time{40271000}, {0x82, 0x66, 0x7C, 0x98}},
      {"time midnight", Def(FieldType::Time, 4), Time{0}, {0x80, 0x00, 0x00, 0x00}},
      {"timestamp 2011-11-11 11:11:11",
       Def(FieldType::Timestamp, 8),
       Timestamp{734452.0 * 86400000.0 + 40271000.0},
       {0xC2, 0xCC, 0xDB, 0x54, 0xD3, 0x16, 0x4C, 0x00}},
      {"logical true", Def(FieldType::Logical, 1), true, {0x81}},
      {"logical false", Def(FieldType::Logical, 1), false, {0x80}},
      {"bcd 111.11",
       Def(FieldType::Bcd, 2),
       Bcd{"111.11"},
       {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x11, 0x11}},
      {"bcd -222.22",
       Def(FieldType::Bcd, 2),
       Bcd{"-222.22"},
       {0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD,
        0xDD, 0xDD}},
      {"bcd 0 decimals",
       Def(FieldType::Bcd, 0),
       Bcd{"7"},
       {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}},
      {"alpha", Def(FieldType::Alpha, 5), std::string("ab c"), {'a', 'b', ' ', 'c', 0}},
      {"alpha full", Def(FieldType::Alpha, 3), std::string("xyz"), {'x', 'y', 'z'}},
      {"bytes", Def(FieldType::Bytes, 3), Bytes{std::string("\x01\x00\x02", 3)}, {1, 0, 2}},
      {"blank number", Def(FieldType::Number, 8), std::monostate{}, zero8},
      {"blank alpha", Def(FieldType::Alpha, 4), std::monostate{}, {0, 0, 0, 0}},
      {"blank date", Def(FieldType::Date, 4), std::monostate{}, {0, 0, 0, 0}},
      {"blank logical", Def(FieldType::Logical, 1), std::monostate{}, {0}},
      {"blank bcd", Def(FieldType::Bcd, 2), std::monostate{}, ByteList(17, 0)},
  };
}

TEST(FieldCodec, GoldenVectorsEncodeAndDecode) {
  for (const Golden& g : GoldenVectors()) {
    // Filled with a byte other than zero, so that padding or a blank the encoder fails to write
    // shows up as a difference.
    ByteList out(g.bytes.size(), 0xEE);
    EncodeField(g.field, g.value, out, 1252);
    EXPECT_EQ(out, g.bytes) << g.what;
    EXPECT_EQ(DecodeField(g.field, g.bytes, 1252), g.value) << g.what;
  }
}

// Minus zero has the sign bit set; inverted as a negative it would become 7FFF... and sort below
// the zero it is equal to.
TEST(FieldCodec, NegativeZeroIsStoredAsZero) {
  ByteList out(8);
  EncodeField(Def(FieldType::Number, 8), -0.0, out, 1252);
  EXPECT_EQ(out, (ByteList{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// Keys can be compared as plain bytes only if this holds. The values rise, and vectors compare
// byte by byte as unsigned numbers, so each encoding must be above the one before, across the
// change of sign too.
TEST(FieldCodec, ByteOrderIsNumericOrder) {
  const double values[] = {-1e300, -222.22, -1.0, -1e-300, 0.0, 1e-300, 1.0, 13.45, 1e300};
  ByteList previous;
  for (double v : values) {
    ByteList out(8);
    PutFeDouble(std::span<std::uint8_t, 8>(out.data(), 8), v);
    if (!previous.empty()) {
      EXPECT_LT(previous, out) << v;
    }
    previous = out;
  }
}

TEST(FieldCodec, RefusesValuesTheFieldCannotHold) {
  struct Case {
    const char* what;
    FieldDef field;
    Value value;
  };
  // Where the limits come from: -32768 with its sign bit flipped is 00 00, the blank, and the
  // smallest long has the same clash. A Bcd has 32 digits, so 30 decimals leave two before the
  // point and 123 needs three. A memo of size 12 has a leader of 2 once the ten pointer bytes are
  // taken off, too short for "abc". A time must stay below the 86,400,000 milliseconds of a day.
  const Case cases[] = {
      {"short -32768 is the blank pattern", Def(FieldType::Short, 2), std::int32_t{-32768}},
      {"short too big", Def(FieldType::Short, 2), std::int32_t{40000}},
      {"long -2^31", Def(FieldType::Long, 4), std::numeric_limits<std::int32_t>::min()},
      {"alpha too long", Def(FieldType::Alpha, 3), std::string("abcd")},
      {"alpha with NUL", Def(FieldType::Alpha, 5), std::string("a\0b", 3)},
      {"number NaN", Def(FieldType::Number, 8), std::nan("")},
      {"number infinite", Def(FieldType::Number, 8), std::numeric_limits<double>::infinity()},
      {"wrong kind", Def(FieldType::Number, 8), std::string("1")},
      {"time past midnight", Def(FieldType::Time, 4), Time{86'400'000}},
      {"bcd too many decimals", Def(FieldType::Bcd, 2), Bcd{"1.234"}},
      {"bcd not a number", Def(FieldType::Bcd, 2), Bcd{"1,5"}},
      {"bcd too many digits", Def(FieldType::Bcd, 30), Bcd{"123"}},
      {"memo beyond its leader", Def(FieldType::Memo, 12), std::string("abc")},
  };
  for (const Case& c : cases) {
    // The buffer has the field's full width, so a refusal comes from the value and not from a lack
    // of room.
    ByteList out(static_cast<std::size_t>(RecordWidth(c.field)));
    EXPECT_THROW(EncodeField(c.field, c.value, out, 1252), RefusedError) << c.what;
  }
}

TEST(FieldCodec, BcdKeepsZerosOfTheFractionAndDropsASpareSign) {
  ByteList out(17);
  EncodeBcd("-0.00", 2, out);
  EXPECT_EQ(DecodeBcd(out), "0.00");
  // The same buffer is used again, so nothing of the first number may remain. The missing third
  // decimal is filled with a zero.
  EncodeBcd("5.10", 3, out);
  EXPECT_EQ(DecodeBcd(out), "5.100");
}

TEST(FieldCodec, DayNumbersMatchTheCalendar) {
  struct Case {
    int y, m, d;
    std::int32_t day;
  };
  // Day 1 is 1 January of year 1, in Gregorian rules carried back: 1 January 100 is 99 * 365 + 24
  // leap days + 1 = 36160.
  const Case cases[] = {{1, 1, 1, 1},          {100, 1, 1, 36160},     {1996, 5, 4, 728783},
                        {2000, 2, 29, 730179}, {2011, 11, 11, 734452}, {9999, 12, 31, 3652059}};
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumberFromDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    const CivilDate back = DateFromDayNumber(c.day);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

TEST(FieldCodec, BlobPointerSplitsLeaderAndAddress) {
  // Memo of leader 1 holding "111" in slot 0x3F of the sub-allocated block at 0x1000, mod 1.
  const ByteList field{0x31, 0x3F, 0x10, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00};
  // The address bytes 3F 10 00 00 are little-endian, 0x103F: its low byte is the slot and the rest
  // the block offset.
  const BlobPointer p = DecodeBlobPointer(field);
  EXPECT_EQ(p.leader.size(), 1u);
  EXPECT_EQ(p.BlockOffset(), 0x1000u);
  EXPECT_EQ(p.Slot(), 0x3F);
  EXPECT_EQ(p.length, 3u);
  EXPECT_EQ(p.modification, 1);
  EXPECT_FALSE(p.Inline());
}

TEST(CodePage, ConvertsExactlyWhereWindows1252HasTheCharacter) {
  // "Ação" in 850 and 437 (ã is missing from 437).
  EXPECT_EQ(TableTextToCp1252(850, "A\x87\xC6o"), "A\xE7\xE3o");
  EXPECT_EQ(Cp1252ToTableText(850, "A\xE7\xE3o"), std::optional<std::string>("A\x87\xC6o"));
  // One character without a counterpart refuses the whole text; writing gives no '?' as reading
  // does.
  EXPECT_EQ(Cp1252ToTableText(437, "A\xE7\xE3o"), std::nullopt);
  // A box-drawing character has no Windows-1252 form: it reads as '?', never as another letter.
  EXPECT_EQ(TableTextToCp1252(437, "\xC9=\xBB"), "?=?");
  EXPECT_EQ(TableTextToCp1252(1252, "\x80\xFF"), "\x80\xFF");
}

TEST(CodePage, EveryMappedCharacterRoundTrips) {
  for (int codePage : {437, 850}) {
    // An int counter, because an eight-bit one would wrap after 0xFF and the loop would not end.
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string table(1, static_cast<char>(b));
      const std::string text = TableTextToCp1252(codePage, table);
      // Here '?' stands for a character Windows-1252 lacks, since the loop starts above ASCII;
      // converted back it would give the byte 0x3F and not the one it came from.
      if (text == "?") continue;
      EXPECT_EQ(Cp1252ToTableText(codePage, text), std::optional<std::string>(table))
          << codePage << " byte " << b;
    }
  }
}

// Every code page decodes exactly to Unicode; Windows-1252 then holds what it can, '?' the rest.
TEST(CodePage, OtherCodePagesDecodeExactlyAndTakeOnlyAscii) {
  struct Case {
    int codePage;
    const char* bytes;
    const char* utf8;
    const char* cp1252;
  };
  const Case cases[] = {
      {866, "\x8F\xE0\xA8 1", "\u041F\u0440\u0438 1", "??? 1"},
      {936, "\xD6\xD0x", "\u4E2Dx", "?x"},
      {1250, "\x9A\xE8", "\u0161\u010D", "\x9A?"},
      {1251, "\xC0", "\u0410", "?"},
      {437, "\xC9\x82", "\u2554\u00E9", "?\xE9"},
      {850, "\xB5", "\u00C1", "\xC1"},
      {1252, "\x80\xE9", "\u20AC\u00E9", "\x80\xE9"},
      {kHpRoman8CodePage, "\xB5", "\u00E7", "\xE7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TableTextToUtf8(c.codePage, c.bytes), c.utf8) << c.codePage;
    EXPECT_EQ(TableTextToCp1252(c.codePage, c.bytes), c.cp1252) << c.codePage;
  }
  // With code page 0 the name decides; a code page that is given, such as 866 below, wins over the
  // name.
  EXPECT_EQ(TextCodePage(0, "BLROM800"), kHpRoman8CodePage);
  EXPECT_EQ(TextCodePage(0, "ascii"), kDefaultDosCodePage);
  EXPECT_EQ(TextCodePage(866, "cyrr"), 866);
  EXPECT_EQ(Cp1252ToTableText(866, "NCM 01"), std::optional<std::string>("NCM 01"));
  EXPECT_EQ(Cp1252ToTableText(866, "\xE7"), std::nullopt);
  EXPECT_FALSE(CodePageConvertsExactly(866));
}

#ifndef _WIN32
// HP Roman-8 is decoded from the engine's own table on every system (Windows has no converter for
// it); glibc's converter is the independent reference for every byte.
TEST(CodePage, HpRoman8AgreesWithIconvOnEveryByte) {
  // The target comes first in iconv_open, then the source.
  const iconv_t cd = iconv_open("UTF-8", "HP-ROMAN8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    char out[8] = {};
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    // Puts the converter back in its initial state, so a byte that failed leaves nothing behind
    // for the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool defined =
        iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    // iconv moves outPtr past what it wrote, so the text runs from out to outPtr. A byte it
    // refuses is expected as U+FFFD.
    const std::string expected = defined ? std::string(out, outPtr) : std::string("\uFFFD");
    EXPECT_EQ(TableTextToUtf8(kHpRoman8CodePage, std::string(1, in)), expected) << "byte " << b;
  }
  iconv_close(cd);
}
#endif

}  // namespace
}  // namespace paradox
