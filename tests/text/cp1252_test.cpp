/*
 * Checks the conversion between Windows-1252 and UTF-8 in both directions, with text that cannot
 * be converted giving an empty optional.
 */
#include "text/cp1252.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* cp1252;
  const char* utf8;
};

TEST(Cp1252, ConvertsBothWays) {
  const Case cases[] = {
      {"abc", "abc"},     {"N\xC3O PREENCHIDO", "NÃO PREENCHIDO"},
      {"n\xE3o", "não"},  {"\x80 \x85 \x93x\x94 \x96", "€ … “x” –"},
      {"\xA0", "\u00A0"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Cp1252ToUtf8(c.cp1252), c.utf8);
    auto back = text::Utf8ToCp1252(c.utf8);
    ASSERT_TRUE(back.has_value()) << c.utf8;
    EXPECT_EQ(*back, c.cp1252);
  }
}

TEST(Cp1252, RefusesWhatItCannotHold) {
  // The first is a valid character with no place in the code page; the others are broken UTF-8: a
  // lone lead byte, an impossible byte and a cut sequence.
  for (const char* text : {"\u4E2D", "\xC3", "\xFF", "\xE2\x82"}) {
    EXPECT_FALSE(text::Utf8ToCp1252(text).has_value()) << text;
  }
}

TEST(Cp1252, UndefinedBytesKeepTheirCode) {
  EXPECT_EQ(text::Cp1252ToUtf8("\x81"), "\u0081");
  EXPECT_EQ(text::Utf8ToCp1252("\u0081"), "\x81");
  EXPECT_EQ(text::UnicodeToCp1252(U'\u0081'), 0x81);
  EXPECT_EQ(text::UnicodeToCp1252(U'\u20AC'), 0x80);
  EXPECT_FALSE(text::UnicodeToCp1252(U'\u4E2D').has_value());
}

}  // namespace
