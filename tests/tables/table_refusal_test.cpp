// What a table refuses before the update changes anything: an index whose walk would leave
// records out, and a table that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demo/database.h"
#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/header.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "table_files.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/table.h"

namespace tables {
namespace {
namespace fs = std::filesystem;
namespace at = paradox::offsets;
using testing::HasSubstr;
using namespace testing_support;
using pelmarin_testing::FolderBytes;
using pelmarin_testing::ReadAll;
using pelmarin_testing::TempFolder;

// The file must already exist: in together with out neither creates nor truncates it, so the bytes
// outside the patch stay as they were.
void Patch(const fs::path& file, std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> U16(unsigned value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

// Low byte first, the inverse of U16: E7 03 reads as 0x03E7, which is 999. Each char is made
// unsigned first, or bytes from 0x80 up would turn negative where char is signed.
unsigned U16At(const std::string& bytes, std::uint64_t offset) {
  return static_cast<unsigned>(static_cast<std::uint8_t>(bytes[offset]) |
                               (static_cast<std::uint8_t>(bytes[offset + 1]) << 8));
}

// The block chain of a data or X file as its header and block headers give it.
struct Chain {
  std::uint64_t headerSize = 0;
  std::uint64_t blockSize = 0;
  unsigned recordSize = 0;
  std::vector<unsigned> blocks;  // in chain order
  // Blocks count from 1 and follow the header directly: with a header of 2048 bytes and blocks of
  // 4096, block 3 is at 2048 + 2 * 4096 = 10240. Block 0 only marks the end of a chain.
  std::uint64_t Offset(unsigned block) const { return headerSize + (block - 1) * blockSize; }
};

// Follows the links from block to block, each block starting with the number of the next. It needs
// a sound file, since a loop would never end and a link past the last block would read outside the
// string; the fixture calls it before a test damages anything.
Chain ReadChain(const fs::path& file) {
  const std::string bytes = ReadAll(file);
  auto u16 = [&](std::uint64_t o) { return U16At(bytes, o); };
  Chain chain;
  chain.recordSize = u16(at::kRecordSize);
  chain.headerSize = u16(at::kHeaderSize);
  chain.blockSize = std::uint64_t{static_cast<std::uint8_t>(bytes[at::kBlockSizeCode])} * 1024;
  for (unsigned b = u16(at::kFirstBlock); b != 0; b = u16(chain.Offset(b)))
    chain.blocks.push_back(b);
  return chain;
}

// CADPRO with products enough for idxCadproDescricao to span several X blocks.
class WalkIndexTest : public testing::Test {
 protected:
  // The expected messages spell out 60, 59 and 61, so a change here has to be carried into them.
  static constexpr int kProducts = 60;
  void SetUp() override {
    paradox::TableSchema schema = demo::CadproSchema();
    schema.blockSize = 0;  // fitted to the record, well below the demo's large blocks
    CreateTable(temp_.Path(), "CADPRO.DB", schema);
    std::vector<ProductRow> rows;
    // Codes rise from 1000 to 1059 while the second text falls from "Produto 5000" to "Produto
    // 4941", so an order by that text reverses the key order.
    for (int i = 0; i < kProducts; ++i) {
      rows.push_back({std::to_string(1000 + i), "Produto " + std::to_string(5000 - i), "96081000"});
    }
    AddProducts(temp_.Path(), rows);
    for (const auto& entry : fs::directory_iterator(temp_.Path())) {
      if (entry.path().extension().string().starts_with(".X")) xFile_ = entry.path();
    }
    ASSERT_FALSE(xFile_.empty());
    chain_ = ReadChain(xFile_);
    // The damages write to the first and second blocks, and the one that loops back has to replace
    // a link that really led on to a third.
    ASSERT_GE(chain_.blocks.size(), 3u);
    product_ = MakeCadpro();
    product_->SetDatabaseName(temp_.Path().string());
  }

  TempFolder temp_;
  fs::path xFile_;
  Chain chain_;
  std::unique_ptr<TTable> product_;
};

TEST_F(WalkIndexTest, AnIndexThatCannotLeadToEveryRecordIsRefusedBeforeTheWalk) {
  struct Damage {
    const char* what;
    std::function<void(const Chain&, const fs::path&)> apply;
    const char* detail;
  };
  // The patches rely on how a block starts: the next block's number at 0, the previous one's at 2,
  // a size at 4. The header's count of 60 is left alone, so the blocks disagree with it or with
  // each other.
  const Damage damages[] = {
      {"chain cut after its first block",
       [](const Chain& c, const fs::path& x) { Patch(x, c.Offset(c.blocks[0]), U16(0)); },
       "records but the header counts 60"},
      {"chain looping back",
       [](const Chain& c, const fs::path& x) { Patch(x, c.Offset(c.blocks[1]), U16(c.blocks[0])); },
       "loops back to block"},
      {"link leaving the file",
       [](const Chain& c, const fs::path& x) { Patch(x, c.Offset(c.blocks[0]), U16(999)); },
       "is outside the file's"},
      {"block listing one entry less",
       [](const Chain& c, const fs::path& x) {
         // The size shrinks by one record, so this block claims one entry fewer while the links
         // stay whole: the blocks add up to 60 - 1 = 59.
         const std::uint64_t sizeAt = c.Offset(c.blocks[0]) + 4;
         Patch(x, sizeAt, U16(U16At(ReadAll(x), sizeAt) - c.recordSize));
       },
       "hold 59 records but the header counts 60"},
      {"block not linked back",
       [](const Chain& c, const fs::path& x) { Patch(x, c.Offset(c.blocks[1]) + 2, U16(0)); },
       "as previous"},
  };
  const auto intact = FolderBytes(temp_.Path());
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Each case starts from the sound files, or the damages would pile up and one could hide the
    // next. Each stream is a temporary, closed before the table opens the file.
    for (const auto& [name, bytes] : intact) {
      std::ofstream(temp_.Path() / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    d.apply(chain_, xFile_);
    const std::string xName = xFile_.filename().string();

    // Selected before opening, as the update does: the open fails and nothing was walked.
    product_->SetIndexName("idxCadproDescricao");
    try {
      product_->Open();
      ADD_FAILURE() << "opened";
    } catch (const tables::DamagedError& e) {
      EXPECT_THAT(e.what(), HasSubstr(xName + ": the index 'idxCadproDescricao'"));
      EXPECT_THAT(e.what(), HasSubstr(d.detail));
    }
    EXPECT_FALSE(product_->Active());

    // Selected on a table open in key order: refused, and the key order stays.
    product_->SetIndexName("");
    // The damaged X file does not keep the table from opening in key order; the refusal comes when
    // its index is selected.
    product_->Open();
    EXPECT_THROW(product_->SetIndexName("idxCadproDescricao"), tables::DamagedError);
    EXPECT_EQ(product_->IndexName(), "");
    product_->Close();

    const auto problems = paradox::CheckTable(temp_.Path(), "CADPRO.DB");
    EXPECT_FALSE(problems.empty());
  }
}

// An index out of date is no damage of ours to mend: the refusal names the index and the tool
// that rebuilds it, before anything is read in its order.
TEST_F(WalkIndexTest, AnIndexOutOfDateIsRefusedNamingTheToolThatRepairsIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> apply;
    const char* detail;
  };
  // The list has no fixed place: its position is 0x58 plus a 16-bit value from the header, so a
  // stored 0x20 would give 0x78.
  const auto listAt = [](const fs::path& x) {
    return 0x58 + U16At(ReadAll(x), at::kFieldNumbersOffset);
  };
  const Case cases[] = {
      {"entry count other than the table's",
       [](const fs::path& x) {
         // Four bytes, lowest first, make the header count 61. The blocks still hold 60, yet the
         // expected text is the one for an index out of date, so the comparison with the table has
         // to win over the count of the blocks.
         Patch(x, at::kNumRecords, {61, 0, 0, 0});
       },
       "(61 entries for 60 records)"},
      {"field list naming the key field", [&](const fs::path& x) { Patch(x, listAt(x), U16(1)); },
       "(its field 1 (Alpha "},
  };
  const auto intact = FolderBytes(temp_.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : intact) {
      std::ofstream(temp_.Path() / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    c.apply(xFile_);
    const std::string start = "tbCadpro: " + xFile_.filename().string() +
                              ": the index 'idxCadproDescricao' is out of date ";
    const std::string advice = "; the retail system's own index rebuild tool repairs it";
    product_->SetIndexName("idxCadproDescricao");
    try {
      product_->Open();
      ADD_FAILURE() << "opened";
    } catch (const TableError& e) {
      EXPECT_THAT(e.what(), testing::StartsWith(start));
      EXPECT_THAT(e.what(), HasSubstr(c.detail));
      EXPECT_THAT(e.what(), testing::EndsWith(advice));
    }
    EXPECT_FALSE(product_->Active());

    product_->SetIndexName("");
    product_->Open();
    try {
      product_->SetIndexName("idxCadproDescricao");
      ADD_FAILURE() << "selected";
    } catch (const TableError& e) {
      EXPECT_THAT(e.what(), testing::EndsWith(advice));
    }
    EXPECT_EQ(product_->IndexName(), "");
    product_->Close();
    // Only the number of files is compared, since the patched X file differs from the intact one;
    // a file left behind by a refusal or by the closed table would show.
    EXPECT_EQ(FolderBytes(temp_.Path()).size(), intact.size());
  }
}

// The NCM table with two codes, whose files the tests mark as the original engine does.
class WritableTest : public testing::Test {
 protected:
  void SetUp() override {
    CreateTable(temp_.Path(), "CADNCM.DB", demo::CadNcmSchema());
    AddNcmRows(temp_.Path(), {{"01011000", 1, 2, 3, 4}, {"02011000", 5, 6, 7, 8}});
    ncm_ = MakeCadNCM();
    ncm_->SetDatabaseName(temp_.Path().string());
  }

  TempFolder temp_;
  std::unique_ptr<TTable> ncm_;
};

TEST_F(WritableTest, ASoundTableCanBeWrittenOpenOrClosed) {
  EXPECT_NO_THROW(ncm_->CheckWritable());
  ncm_->Open();
  EXPECT_NO_THROW(ncm_->CheckWritable());
  EXPECT_TRUE(ncm_->FindKey("02011000"));
}

TEST_F(WritableTest, AMarkOnAnyFileRefusesTheTableBeforeItIsEmptied) {
  struct Mark {
    const char* file;
    std::size_t offset;
    const char* reason;
  };
  // Each mark sits in one file but must refuse the table as a whole, so a marked PX file counts as
  // much as a marked DB file.
  const Mark marks[] = {
      {"CADNCM.PX", at::kModifiedFlags1, "CADNCM.PX: the file is marked as needing a rebuild"},
      {"CADNCM.PX", at::kModifiedFlags2, "CADNCM.PX: the file is marked as needing a rebuild"},
      {"CADNCM.PX", at::kIndexUpdateRequired,
       "CADNCM.PX: the file's indexes are marked out of date"},
      {"CADNCM.DB", at::kModifiedFlags1, "CADNCM.DB: the file is marked as needing a rebuild"},
      {"CADNCM.DB", at::kWriteProtected, "the table is write-protected"},
  };
  const auto intact = FolderBytes(temp_.Path());
  for (const Mark& m : marks) {
    SCOPED_TRACE(std::string(m.file) + " at " + std::to_string(m.offset));
    for (const auto& [name, bytes] : intact) {
      std::ofstream(temp_.Path() / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    Patch(temp_.Path() / m.file, m.offset, {1});
    // Taken after the mark is set, so that the comparison below shows only what the refused calls
    // changed.
    const auto marked = FolderBytes(temp_.Path());

    try {
      ncm_->CheckWritable();
      ADD_FAILURE() << "not refused while closed";
    } catch (const TableError& e) {
      EXPECT_THAT(e.what(), testing::StartsWith("tbCadNCM: "));
      EXPECT_THAT(e.what(), HasSubstr(m.reason));
    }
    // Emptying is refused for the same reason as the check above, but as a RefusedError, and its
    // text is not tested for the "tbCadNCM: " start.
    try {
      ncm_->EmptyTable();
      ADD_FAILURE() << "emptied";
    } catch (const tables::RefusedError& e) {
      EXPECT_THAT(e.what(), HasSubstr(m.reason));
    }
    EXPECT_TRUE(FolderBytes(temp_.Path()) == marked) << "a refused emptying changed the files";
    EXPECT_EQ(ReadNcmRows(temp_.Path()).size(), 2u);
  }
}

// The mark is set only after Open, so CheckWritable has to look at the file again instead of
// relying on what was found when the table was opened.
TEST_F(WritableTest, AnOpenTableIsCheckedAsItIsOnDiskNow) {
  ncm_->Open();
  Patch(temp_.Path() / "CADNCM.PX", at::kModifiedFlags1, {1});
  try {
    ncm_->CheckWritable();
    ADD_FAILURE() << "not refused";
  } catch (const TableError& e) {
    EXPECT_EQ(std::string(e.what()),
              "tbCadNCM: CADNCM.PX: the file is marked as needing a rebuild; it is not written");
  }
}

}  // namespace
}  // namespace tables
