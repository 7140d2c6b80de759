/*
 * Checks how SplitCsv cuts text into rows and fields, and which row CsvQuoteError names when a
 * quoted field does not end. A quote has its special meaning only at the start of a field.
 */
#include "text/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(SplitCsvTest, RowsAndFieldsFollowOneSetOfRules) {
  struct Case {
    const char* name;
    std::string csv;
    char separator;
    Rows rows;
  };
  const Case cases[] = {
      {"no text, no row", "", ';', {}},
      {"every line break ends a row; the last needs none",
       "a;b\r\nc\nd\re",
       ';',
       {{"a", "b"}, {"c"}, {"d"}, {"e"}}},
      {"a break at the end starts no row", "a\r\n", ';', {{"a"}}},
      {"a blank line is one empty field", "a\r\n\r\nb", ';', {{"a"}, {""}, {"b"}}},
      {"empty fields at both ends", ";x;", ';', {{"", "x", ""}}},
      {"only the separator given splits", "1,5;2", ';', {{"1,5", "2"}}},
      {"the other separator", "1,\"5;6\"", ',', {{"1", "5;6"}}},
      {"quoted: separators, breaks and doubled quotes",
       "\"a;b\r\nc \"\"d\"\"\";e",
       ';',
       {{"a;b\r\nc \"d\"", "e"}}},
      {"an empty quoted field is a field", "\"\";\"\"", ';', {{"", ""}}},
      {"a quote inside a field is text", "ab\"c;d\"", ';', {{"ab\"c", "d\""}}},
      {"text after the closing quote is kept", "\"a\"b;c", ';', {{"ab", "c"}}},
      {"blanks and bytes stand as they are", " a ;\xE9z", ';', {{" a ", "\xE9z"}}},
  };
  // The same function serves both separators; a character that is not the given one is plain text,
  // so "1,5;2" split at ";" gives "1,5" and "2".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitCsv(c.csv, c.separator), c.rows);
  }
}

TEST(SplitCsvTest, AQuotedFieldThatDoesNotEndNamesTheRowItBeganIn) {
  struct Case {
    std::string csv;
    std::size_t row;
  };
  // Rows count from 1, and line breaks inside the open field do not add to them: the second text
  // runs over four lines, but its field began in row 2.
  const Case cases[] = {
      {"\"open", 1},
      {"a\r\nb;\"open\r\nmore\r\nstill", 2},
      {"a\n\"\"\"", 2},  // a doubled quote is no closing one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    try {
      SplitCsv(c.csv, ';');
      ADD_FAILURE() << "no error";
    } catch (const CsvQuoteError& e) {
      EXPECT_EQ(e.Row(), c.row);
    }
  }
}

}  // namespace
}  // namespace text
