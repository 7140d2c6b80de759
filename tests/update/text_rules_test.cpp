/*
 * Checks functions that turn one value into text, comparing each result with a literal. Several
 * rules rest on character codes, which must count as 0 to 255 even where char is signed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "update/error_text.h"
#include "update/refill_room.h"
#include "update/text.h"

namespace update {
namespace {

// The last byte alone decides: a blank (32), a quote (34 or 39) or a closing parenthesis (41) adds
// nothing, and an empty message stays empty.
TEST(ErrorBoxTextTest, AppendsFullStopOnlyAfterCodesAboveTheFullStop) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"tbCadNCM: No index currently active", "tbCadNCM: No index currently active."},
      {"Record locked by another user 42", "Record locked by another user 42."},
      {"Invalid data type for 'PathServidor'", "Invalid data type for 'PathServidor'"},
      {"Cannot open file \"C:\\x.csv\"", "Cannot open file \"C:\\x.csv\""},
      {"ends with a full stop.", "ends with a full stop."},
      {"ends with a comma,", "ends with a comma,"},
      {"ends with a blank ", "ends with a blank "},
      {"(in parentheses)", "(in parentheses)"},
      {"slash/", "slash/."},   // 47: the first code that gets one
      {"hyphen-", "hyphen-"},  // 45
      {"n\xE3o", "n\xE3o."},
      {"\x7F", "\x7F."},
      {"\xA0", "\xA0."},
      {"\xFF", "\xFF."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
  }
}

TEST(TrimTest, RemovesCodes32AndBelowAtBothEndsOnly) {
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim(" \t\r\n\x01\x1F "), "");
  EXPECT_EQ(Trim("\x01 a b \x1F"), "a b");
  // 0xA0 is 160; compared as a signed char it would be -96 and wrongly trimmed.
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
  // The length 3 keeps both NULs in the input; without it the string would end at the first.
  EXPECT_EQ(Trim(std::string("\0a\0", 3)), "a");
}

TEST(RemoveDoubleQuotesTest, RemovesEveryQuoteAndTrimsNothing) {
  EXPECT_EQ(RemoveDoubleQuotes("\"C:\\Dados IBPT\\tabela.csv\""), "C:\\Dados IBPT\\tabela.csv");
  EXPECT_EQ(RemoveDoubleQuotes(" a\"b\"\"c "), " abc ");
}

// The room an operator is told to free is never less than the room missing.
TEST(RoomTextTest, RoundsUpToWholeKiBThenToTenthsOfMiB) {
  // Below 1048576 bytes the unit stays KiB, even when rounding reaches 1024. Tenths are rounded up
  // from the bytes: 1.4 MiB is 1468006.4, so 1468006 still fits, though its 1434 whole KiB would
  // not.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 KiB"},         {1, "1 KiB"},          {1024, "1 KiB"},
               {1025, "2 KiB"},      {1048575, "1024 KiB"}, {1048576, "1,0 MiB"},
               {1048577, "1,1 MiB"}, {1468006, "1,4 MiB"},  {1468007, "1,5 MiB"}};
  for (const auto& c : cases) EXPECT_EQ(RoomText(c.bytes, ','), c.text) << c.bytes;
}

}  // namespace
}  // namespace update
