#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>

#include "paradox/key_blocks.h"

namespace paradox {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Random keys from a small alphabet (so that keys repeat and hashes meet), against a map that
// keeps the first block of each key: the room made beforehand too small, exact, and too large.
TEST(KeyBlocks, FindsTheFirstBlockOfEveryKeyAndNoOther) {
  for (const std::size_t expected : {std::size_t{0}, std::size_t{3000}, std::size_t{100000}}) {
    SCOPED_TRACE(expected);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter(0, 3);
    const auto key = [&] {
      std::string text(6, '\0');
      for (char& c : text) c = static_cast<char>(letter(random));
      return text;
    };
    KeyBlocks blocks;
    blocks.Reset(6, expected);
    std::unordered_map<std::string, std::uint16_t> first;
    for (std::uint16_t block = 1; block <= 3000; ++block) {
      const std::string text = key();
      blocks.Add(Bytes(text), block);
      first.emplace(text, block);
    }
    for (int i = 0; i < 5000; ++i) {
      const std::string text = key();
      const auto found = first.find(text);
      const std::optional<std::uint16_t> got = blocks.Find(Bytes(text));
      if (found == first.end()) {
        EXPECT_FALSE(got.has_value());
      } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, found->second);
      }
    }
  }
}

TEST(KeyBlocks, EmptyFindsNothing) {
  KeyBlocks never;
  EXPECT_FALSE(never.Find(Bytes("abc")).has_value());
  KeyBlocks reset;
  reset.Reset(3, 0);
  EXPECT_FALSE(reset.Find(Bytes("abc")).has_value());
}

}  // namespace
}  // namespace paradox
