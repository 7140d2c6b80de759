#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "paradox/cached_file.h"
#include "paradox/errors.h"
#include "write_support.h"

namespace paradox {
namespace {

using pelmarin_testing::TempFolder;
using testing::ReadAll;

// Random reads, writes and truncations through the remembering file, with its memory switched on
// and off between them; every read, and every view of remembered bytes, must return what a plain
// file holds. Offsets cluster around page edges and the file's end, where a memory of pages goes
// wrong. Pages as they come (4 KiB), and laid out as a table's header and blocks lie.
struct Layout {
  std::uint64_t headerSize;
  std::size_t blockSize;
};

class CachedFileLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(CachedFileLayoutTest, EveryReadReturnsWhatTheFileHolds) {
  TempFolder folder;
  const auto path = folder.Path() / "T.DB";
  std::string model(10000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7);
  {
    auto file = OpenFile(path, OpenMode::CreateNew);
    file->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
  }
  CachedFile file(OpenFile(path, OpenMode::ReadWrite));
  file.Arrange(GetParam().headerSize, GetParam().blockSize);
  std::mt19937 random(20261216);
  auto pick = [&](std::uint64_t limit) {
    std::uniform_int_distribution<std::uint64_t> any(0, limit);
    const std::uint64_t edge = (any(random) / 4096) * 4096 + any(random) % 3 - 1;
    return random() % 2 ? any(random) : std::min(edge, limit);
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    switch (random() % 10) {
      case 0:
        file.Trust(random() % 4 != 0);
        break;
      case 1: {
        const std::uint64_t size = pick(model.size() + 9000);
        file.Truncate(size);
        model.resize(static_cast<std::size_t>(size), '\0');
        break;
      }
      case 2:
      case 3:
      case 4: {
        const std::uint64_t at = pick(model.size() + 5000);
        std::string bytes(static_cast<std::size_t>(random() % 9000), '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        file.WriteAt(at,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (model.size() < at + bytes.size())
          model.resize(static_cast<std::size_t>(at + bytes.size()), '\0');
        model.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
        break;
      }
      default: {
        const std::uint64_t at = pick(model.size() + 100);
        std::string out(static_cast<std::size_t>(random() % 20000), '\x55');
        const std::size_t got =
            file.ReadSome(at, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
        const std::string expected = at >= model.size()
                                         ? std::string()
                                         : model.substr(static_cast<std::size_t>(at), out.size());
        ASSERT_EQ(got, expected.size());
        ASSERT_TRUE(out.compare(0, got, expected) == 0);
        ASSERT_EQ(file.Size(), model.size());
        const std::size_t viewed = 1 + random() % 3000;
        const auto view = file.View(at, viewed);
        const std::string shown =
            at >= model.size() ? std::string() : model.substr(static_cast<std::size_t>(at), viewed);
        ASSERT_TRUE(view.empty() || view.size() == shown.size());
        ASSERT_EQ(std::string(view.begin(), view.end()), view.empty() ? std::string() : shown);
      }
    }
  }
  EXPECT_EQ(ReadAll(path), model);
}

// A walk through the file front to back, block by block, with a read elsewhere now and then and
// writes kept back along the way: past a few misses in a row the memory keeps only a window of
// its clean pages, and a run of blocks read ahead lands straight in their pages, also where pages
// in the middle of the run are already remembered. Every read returns what the file holds, kept
// writes included, and writing them back gives the file the model holds.
TEST_P(CachedFileLayoutTest, AWalkFrontToBackReturnsWhatTheFileHolds) {
  TempFolder folder;
  const auto path = folder.Path() / "T.DB";
  std::string model(3000000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 13 + i / 4096);
  {
    auto file = OpenFile(path, OpenMode::CreateNew);
    file->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
  }
  CachedFile file(OpenFile(path, OpenMode::ReadWrite));
  const std::size_t block = GetParam().blockSize == 0 ? 4096 : GetParam().blockSize;
  file.Arrange(GetParam().headerSize, GetParam().blockSize, std::size_t{2} << 20);
  file.Trust(true);
  file.Defer(true);
  std::mt19937 random(20270103);
  auto read = [&](std::uint64_t at, std::size_t length) {
    std::string out(length, '\x55');
    const std::size_t got =
        file.ReadSome(at, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    const std::string expected =
        at >= model.size() ? std::string() : model.substr(static_cast<std::size_t>(at), length);
    ASSERT_EQ(got, expected.size()) << "at " << at;
    ASSERT_TRUE(out.compare(0, got, expected) == 0) << "at " << at;
  };
  for (std::uint64_t at = 0; at < model.size(); at += block) {
    SCOPED_TRACE("block at " + std::to_string(at));
    // A block a few ahead is read first now and then: the run read for the next miss holds it.
    if (random() % 7 == 0) read(at + block * (1 + random() % 6), block);
    read(at, block);
    if (random() % 3 == 0) {
      // A few bytes changed inside the file, as a rewrite of a record's fields does.
      const std::size_t where = static_cast<std::size_t>(at + random() % block) % model.size();
      const std::string bytes(std::min<std::size_t>(1 + random() % 40, model.size() - where),
                              static_cast<char>(random()));
      file.WriteAt(where,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      model.replace(where, bytes.size(), bytes);
    }
    if (random() % 11 == 0) read(random() % (at + 1), 1 + random() % (3 * block));
  }
  file.WriteBack();
  file.Defer(false);
  EXPECT_EQ(ReadAll(path), model);
}

TEST(FileTest, AScatteredReadFillsEachPartInTurnLikeOneRead) {
  TempFolder folder;
  const auto path = folder.Path() / "T.DB";
  std::string model(10000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7 + 1);
  auto file = OpenFile(path, OpenMode::CreateNew);
  file->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
  // Parts inside the file, one empty, and parts the file's end cuts short or leaves unread.
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4000}, std::uint64_t{9990}}) {
    std::vector<std::vector<std::uint8_t>> buffers{std::vector<std::uint8_t>(100, 0x55),
                                                   {},
                                                   std::vector<std::uint8_t>(5000, 0x55),
                                                   std::vector<std::uint8_t>(7, 0x55)};
    std::vector<std::span<std::uint8_t>> parts(buffers.begin(), buffers.end());
    std::vector<std::uint8_t> scratch;
    const std::size_t got = file->ReadSomeScattered(at, parts, scratch);
    const std::string expected = model.substr(static_cast<std::size_t>(at), 5107);
    ASSERT_EQ(got, expected.size()) << at;
    std::string joined;
    for (const auto& b : buffers) joined.append(b.begin(), b.end());
    EXPECT_EQ(joined.substr(0, got), expected) << at;
  }
}

// A gathered write puts its parts one after another, as one write of them joined would: straight
// from the parts in the system's file (more parts than one call takes, empty ones among them),
// joined first in a file laid over it.
TEST(FileTest, AGatheredWritePutsEachPartInTurnLikeOneWrite) {
  TempFolder folder;
  for (const bool layered : {false, true}) {
    SCOPED_TRACE(layered ? "through a memory of the file" : "the system's file");
    const auto path = folder.Path() / (layered ? "L.DB" : "S.DB");
    std::unique_ptr<File> file = OpenFile(path, OpenMode::CreateNew);
    if (layered) file = std::make_unique<CachedFile>(std::move(file));
    std::string model(3000, 'x');
    file->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
    std::vector<std::vector<std::uint8_t>> buffers;
    for (std::size_t i = 0; i < 2500; ++i) {
      buffers.emplace_back(i % 7 == 3 ? 0 : 1 + i % 13, static_cast<std::uint8_t>(i));
    }
    std::vector<std::span<const std::uint8_t>> parts(buffers.begin(), buffers.end());
    std::vector<std::uint8_t> scratch;
    const std::uint64_t at = 2000;  // over the file's end
    file->WriteAtGathered(at, parts, scratch);
    std::string joined;
    for (const auto& b : buffers) joined.append(b.begin(), b.end());
    model.resize(static_cast<std::size_t>(at));
    model += joined;
    file.reset();
    EXPECT_EQ(ReadAll(path), model);
  }
}

// Writes kept back in memory (a batch's exclusive hold): reads see them, the disk does not until
// they are written back, the kept runs laid over the disk's bytes give the same file, and after
// the write-back the disk holds it. A memory of 16 pages pushes its other pages out and reads them
// again while more pages than that hold kept writes; writes reach beyond the file's end and change
// a byte here and there, as a rewrite of a few fields does.
TEST_P(CachedFileLayoutTest, KeptWritesReachTheDiskOnlyWhenWrittenBack) {
  TempFolder folder;
  const auto path = folder.Path() / "T.DB";
  std::string model(200000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 13);
  OpenFile(path, OpenMode::CreateNew)
      ->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
  CachedFile file(OpenFile(path, OpenMode::ReadWrite));
  file.Arrange(GetParam().headerSize, GetParam().blockSize, 1);
  std::mt19937 random(20261217);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string onDisk = model;
    file.Trust(true);
    file.Defer(true);
    for (int step = 0; step < 600; ++step) {
      if (random() % 3 != 0) {
        const std::uint64_t at = random() % (model.size() + 3000);
        std::string bytes = random() % 2 ? std::string(1 + random() % 8, '\0')
                                         : std::string(random() % 20000, '\0');
        for (auto& c : bytes)
          c = static_cast<char>(random() % 4);  // often equal to what lies there
        file.WriteAt(at,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (model.size() < at + bytes.size())
          model.resize(static_cast<std::size_t>(at + bytes.size()), '\0');
        model.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
      } else {
        const std::uint64_t at = random() % (model.size() + 100);
        std::string out(static_cast<std::size_t>(random() % 40000), '\x55');
        const std::size_t got =
            file.ReadSome(at, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
        const std::string expected = at >= model.size()
                                         ? std::string()
                                         : model.substr(static_cast<std::size_t>(at), out.size());
        ASSERT_EQ(got, expected.size());
        ASSERT_TRUE(out.compare(0, got, expected) == 0);
        ASSERT_EQ(file.Size(), model.size());
      }
    }
    ASSERT_EQ(ReadAll(path), onDisk);
    std::string replayed = onDisk;
    for (const auto& [offset, bytes] : file.KeptRuns()) {
      if (replayed.size() < offset + bytes.size())
        replayed.resize(static_cast<std::size_t>(offset + bytes.size()), '\0');
      replayed.replace(static_cast<std::size_t>(offset), bytes.size(),
                       std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_TRUE(replayed == model);
    file.WriteBack();
    EXPECT_FALSE(file.HasKeptWrites());
    file.Defer(false);
    file.Trust(false);
    ASSERT_TRUE(ReadAll(path) == model);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CachedFileLayoutTest,
                         ::testing::Values(Layout{0, 0}, Layout{2048, 4096}, Layout{2048, 16384},
                                           Layout{0x1000, 2048}),
                         [](const ::testing::TestParamInfo<Layout>& layout) {
                           if (layout.param.blockSize == 0) return std::string("Pages4K");
                           return "Header" + std::to_string(layout.param.headerSize) + "Block" +
                                  std::to_string(layout.param.blockSize);
                         });

// The memory is only as good as the lock behind it: once switched off, a change made through
// another open of the file is read.
TEST(CachedFileTest, ForgetsEverythingWhenSwitchedOff) {
  TempFolder folder;
  const auto path = folder.Path() / "T.DB";
  const std::string first(5000, 'a'), second(7000, 'b');
  OpenFile(path, OpenMode::CreateNew)
      ->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
  CachedFile file(OpenFile(path, OpenMode::ReadWrite));
  file.Trust(true);
  std::string out(8000, '\0');
  auto read = [&] {
    return out.substr(
        0, file.ReadSome(0, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
  };
  EXPECT_EQ(read(), first);
  OpenFile(path, OpenMode::ReadWrite)
      ->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size()));
  EXPECT_EQ(read(), first);  // trusted: the other open's change is not looked for
  file.Trust(false);
  EXPECT_EQ(read(), second);
  EXPECT_EQ(file.Size(), second.size());
}

// A cut kept back (an emptying, in the same commit as its header writes): reads end at the cut
// and the disk keeps every byte until the write-back and the cut, which leave the file the writes
// and the cut made. A cut the memory cannot keep whole is refused before anything is kept, and so
// is a write beyond a kept cut.
TEST(CachedFileTest, KeepsACutBackLikeAWrite) {
  TempFolder folder;
  const auto path = folder.Path() / "T.DB";
  constexpr std::uint64_t kHeader = 2048;
  constexpr std::size_t kBlock = 4096;
  std::string model(kHeader + 6 * kBlock, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7);
  OpenFile(path, OpenMode::CreateNew)
      ->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
  CachedFile file(OpenFile(path, OpenMode::ReadWrite));
  file.Arrange(kHeader, kBlock);
  file.Trust(true);
  file.Defer(true);
  const auto write = [&](std::uint64_t at, const std::string& bytes) {
    file.WriteAt(at, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  write(kHeader + 5 * kBlock + 10, "gone with the cut");
  write(kHeader + kBlock + 3, "kept");
  write(0, "header");
  EXPECT_THROW(file.Truncate(kHeader + 2 * kBlock + 1), Error);
  EXPECT_THROW(file.Truncate(model.size() + kBlock), Error);
  file.Truncate(kHeader + 2 * kBlock);
  // A write past the cut grows the file again from there (a refill after an emptying): zeros
  // between the cut and it, whatever the disk still holds there.
  write(kHeader + 2 * kBlock + 5, "past the cut");
  model.resize(kHeader + 2 * kBlock);
  model.replace(kHeader + kBlock + 3, 4, "kept");
  model.replace(0, 6, "header");
  model += std::string(5, '\0') + "past the cut";

  EXPECT_EQ(file.Size(), model.size());
  EXPECT_EQ(file.KeptCut(), std::optional<std::uint64_t>(kHeader + 2 * kBlock));
  file.KeepWholeAfterCut();
  std::string out(model.size() + kBlock, '\0');
  out.resize(file.ReadSome(0, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
  EXPECT_TRUE(out == model);
  EXPECT_EQ(ReadAll(path).size(), kHeader + 6 * kBlock);
  for (const auto& [offset, bytes] : file.KeptRuns())
    EXPECT_LE(offset + bytes.size(), model.size());
  file.WriteBack();
  file.CutBase(file.Size());
  EXPECT_FALSE(file.HasKeptWrites());
  file.Defer(false);
  file.Trust(false);
  EXPECT_TRUE(ReadAll(path) == model);
}

}  // namespace
}  // namespace paradox
