#include "files/page_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlock = 16 << 10;

// Each test starts and ends with no piece held: nothing else in this program uses page memory.
class PageMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(files::PageMemoryPieces(), 0u); }
  void TearDown() override { EXPECT_EQ(files::PageMemoryPieces(), 0u); }
};

TEST_F(PageMemoryTest, PagesOfManyPiecesNeverOverlapAndKeepTheirBytes) {
  files::PageMemoryUser user;
  // More pages than one piece holds, of two sizes, each filled with its own number.
  std::vector<std::pair<std::uint8_t*, std::size_t>> pages;
  for (int i = 0; i < 600; ++i) {
    const std::size_t size = i % 3 == 0 ? 2048 : kBlock;
    auto* page = static_cast<std::uint8_t*>(files::AllocatePage(size));
    std::memset(page, i % 251, size);
    pages.emplace_back(page, size);
  }
  EXPECT_GT(files::PageMemoryPieces(), 1u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto [page, size] = pages[i];
    for (std::size_t b = 0; b < size; b += 512) ASSERT_EQ(page[b], i % 251) << "page " << i;
  }
  for (const auto& [page, size] : pages) files::FreePage(page, size);
}

TEST_F(PageMemoryTest, AFreedPageIsReusedAndEmptiedPiecesStayWhileUsersRemain) {
  {
    files::PageMemoryUser user;
    void* first = files::AllocatePage(kBlock);
    files::FreePage(first, kBlock);
    EXPECT_EQ(files::PageMemoryPieces(), 1u);  // kept for the next page
    void* again = files::AllocatePage(kBlock);
    EXPECT_EQ(again, first);
    files::FreePage(again, kBlock);
    // An emptied piece serves pages of another size.
    void* other = files::AllocatePage(4096);
    EXPECT_EQ(files::PageMemoryPieces(), 1u);
    files::FreePage(other, 4096);
  }
  // The last user gone, the emptied piece went back to the system (checked by TearDown).
}

TEST_F(PageMemoryTest, SizesOutsideThePagesComeFromTheHeap) {
  files::PageMemoryUser user;
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
    void* bytes = files::AllocatePage(size);
    std::memset(bytes, 1, size);
    EXPECT_EQ(files::PageMemoryPieces(), 0u) << size;
    files::FreePage(bytes, size);
  }
}

TEST_F(PageMemoryTest, ContainersOfPageBytesGrowAndShrinkAcrossSizes) {
  files::PageMemoryUser user;
  std::vector<std::uint8_t, files::PageAllocator<std::uint8_t>> bytes;
  for (std::size_t size : {std::size_t{700}, std::size_t{5000}, kBlock, std::size_t{100000}}) {
    bytes.resize(size, 7);
    EXPECT_EQ(bytes.front(), 7);
    EXPECT_EQ(bytes.back(), 7);
  }
  bytes.clear();
  bytes.shrink_to_fit();
}

}  // namespace
