// The packed lists an update keeps: every row comes back as it went in, whatever its texts' sizes
// and wherever a piece of memory ends.
#include "update/packed_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/tax_update.h"

namespace update {
namespace {

TEST(PackedRowsTest, GivesBackEveryRowAcrossPieces) {
  std::vector<SkippedLine> rows = {
      {2, "", SkippedLine::Reason::NoCode, ""},
      {3, "22021000", SkippedLine::Reason::Duplicate, "2"},
      // Larger than a piece of memory: a piece of its own.
      {4, "x", SkippedLine::Reason::NotANumber, "nacionalfederal \"" + std::string(3 << 20, '9')},
      {5, "\xC7\xE3", SkippedLine::Reason::Refused, std::string(1, '\0') + "after a NUL"},
  };
  // Enough rows to fill several pieces, each ending where a row did not fit.
  for (int i = 0; i < 60000; ++i) {
    rows.push_back({6 + i, std::to_string(10000000 + i), SkippedLine::Reason::OutOfRange,
                    "estadual \"" + std::string(static_cast<std::size_t>(i % 70), '1') + "\""});
  }
  SkippedLines packed;
  for (const SkippedLine& row : rows) packed.push_back(row);
  ASSERT_EQ(packed.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(packed[i], rows[i]) << i;
  EXPECT_EQ(packed, rows);
  std::vector<SkippedLine> iterated(packed.begin(), packed.end());
  EXPECT_EQ(iterated, rows);

  SkippedLines copy = packed;
  packed.clear();
  EXPECT_TRUE(packed.empty());
  EXPECT_EQ(copy, rows);
  copy.Add({"after", "the copy"}, {7, SkippedLine::Reason::NoCode});
  EXPECT_EQ(copy[copy.size() - 1],
            (SkippedLine{7, "after", SkippedLine::Reason::NoCode, "the copy"}));
}

}  // namespace
}  // namespace update
