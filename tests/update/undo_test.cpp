#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demo/database.h"
#include "paradox/check.h"
#include "paradox/errors.h"
#include "paradox/fault_injection.h"
#include "paradox/os_file.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "update/errors.h"
#include "update/undo_backup.h"
#include "update/undo_restore.h"
#include "update_fixture.h"

namespace update {
namespace {

using pelmarin_testing::ChildProcess;
using pelmarin_testing::CopyFiles;
using pelmarin_testing::RunInChild;
using pelmarin_testing::TempFolder;
using testing::Workbench;

const char* const kRealTable = PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv";

// Every record of a table in key order, as stored: what a restore must give back byte for byte.
std::vector<paradox::RecordBytes> StoredRecords(const std::filesystem::path& folder,
                                                const char* table) {
  auto opened = paradox::Table::Open(folder, table, paradox::Access::Read);
  auto cursor = opened->OpenCursor("");
  std::vector<paradox::RecordBytes> records;
  for (bool more = cursor->First(); more; more = cursor->Next())
    records.push_back(cursor->Record());
  return records;
}

// A manifest as earlier versions wrote it, without checksums.
std::string WithoutChecksums(const std::string& manifest) {
  std::string kept;
  for (std::size_t start = 0; start < manifest.size();) {
    const std::size_t end = manifest.find('\n', start) + 1;
    const std::string line = manifest.substr(start, end - start);
    if (line.find("sha256=") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

void ExpectClean(const std::filesystem::path& folder) {
  for (const char* table : {"CADNCM.DB", "CADPRO.DB"}) {
    EXPECT_EQ(paradox::CheckTable(folder, table), std::vector<std::string>{}) << table;
  }
}

UndoBackup NewestBackup(const Workbench& bench, const std::filesystem::path& database) {
  const auto backups = ListUndoBackups(bench.backups.Path(), database.string());
  if (backups.empty()) throw std::runtime_error("no backup");
  return ReadUndoBackup(backups.front().folder);
}

void Restore(Workbench& bench, const UndoBackup& backup) {
  TaxRestore restore(*bench.tbCadNCM, *bench.tbCadpro, bench.lb1, bench.lb2, bench.messages);
  restore.Run(backup);
}

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDecimalSeparator(',');
    demo::DemoOptions options;
    options.products = 300;
    options.ibptLines = 400;
    demo::CreateDemoDatabase(folder.Path(), options);
  }
  void TearDown() override {
    paradox::ClearWriteFault();
    platform::SetDecimalSeparator('.');
  }
  std::string DemoTable() const { return (folder.Path() / "ibpt-demo.csv").string(); }
  // The update whose tables a second one, from another window, replaces and the test undoes.
  void UpdateFromTheDemoTable() {
    Workbench first(folder.Path(), DemoTable());
    first.RunUpdate();
    first.tbCadNCM->Close();
  }

  TempFolder folder;
};

// The state after one update is what a second update replaces; undoing the second gives it back,
// to the byte, as our engine and an independent reader see it.
TEST_F(UndoTest, UpdateThenRestoreGivesBothTablesBackByteForByte) {
  UpdateFromTheDemoTable();
  const auto ncmBefore = StoredRecords(folder.Path(), "CADNCM.DB");
  const auto productsBefore = StoredRecords(folder.Path(), "CADPRO.DB");
  const auto pxlibBefore = testing::ReadNcmThroughPxlib(folder.Path());
  ASSERT_GT(ncmBefore.size(), 100u);

  Workbench second(folder.Path(), kRealTable);
  second.RunUpdateAcceptingExpiredTable();
  ASSERT_NE(StoredRecords(folder.Path(), "CADNCM.DB"), ncmBefore);
  ASSERT_NE(StoredRecords(folder.Path(), "CADPRO.DB"), productsBefore);
  // Reading what it replaces shows nothing in the lists, but tells the window now and then.
  EXPECT_GE(second.lb1.stillWorking, 1);

  const UndoBackup backup = NewestBackup(second, folder.Path());
  EXPECT_EQ(backup.manifest.ncmRecords, ncmBefore.size());
  EXPECT_EQ(backup.manifest.products, 300u);
  EXPECT_EQ(std::filesystem::path(backup.manifest.ibptFile),
            std::filesystem::absolute(kRealTable).lexically_normal());
  // Nothing of the backup lands in the database folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("CAD", 0) == 0 || name == "ibpt-demo.csv") << name;
  }

  Restore(second, backup);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADNCM.DB"), ncmBefore);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADPRO.DB"), productsBefore);
  EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()), pxlibBefore);
  ExpectClean(folder.Path());
  EXPECT_EQ(second.messages.shown.back(), "Restaura\xE7\xE3o Encerrada !!");
  EXPECT_FALSE(second.tbCadpro->Active());

  // Restoring again changes nothing and writes no product.
  second.lb2.lines.clear();
  Restore(second, backup);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADPRO.DB"), productsBefore);
  EXPECT_TRUE(second.lb2.lines.empty());
}

TEST_F(UndoTest, BackupThatCannotBeWrittenStopsTheUpdateWithNothingChanged) {
  Workbench bench(folder.Path(), DemoTable());
  bench.RunUpdate();
  bench.tbCadNCM->Close();
  const auto ncmBefore = StoredRecords(folder.Path(), "CADNCM.DB");
  const auto productsBefore = StoredRecords(folder.Path(), "CADPRO.DB");
  const auto blocker = bench.backups.Write("a-file", "x");

  const struct {
    const char* what;
    std::filesystem::path root;
    int writesBefore;  // -1: no injected fault
  } cases[] = {
      {"root under a file", blocker / "backups", -1},
      {"inside the database folder", folder.Path() / "backups", -1},
      {"first file fails", bench.backups.Path() / "b1", 0},
      {"manifest fails", bench.backups.Path() / "b2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workbench failing(folder.Path(), (folder.Path() / "ibpt-demo.csv").string());
    UpdateRequest request = failing.Request();
    request.backupRoot = c.root;
    failing.taxUpdate.SetRequest(request);
    if (c.writesBefore >= 0) paradox::InjectWriteFault(c.writesBefore, paradox::WriteFault::Throw);
    try {
      failing.RunUpdate();
      ADD_FAILURE() << "no error";
    } catch (const BackupError& e) {
      EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos) << e.what();
    }
    paradox::ClearWriteFault();
    EXPECT_EQ(StoredRecords(folder.Path(), "CADNCM.DB"), ncmBefore);
    EXPECT_EQ(StoredRecords(folder.Path(), "CADPRO.DB"), productsBefore);
    EXPECT_TRUE(failing.lb2.lines.empty());
    EXPECT_FALSE(failing.tbCadNCM->Active());  // not left in sole use
    EXPECT_TRUE(ListUndoBackups(c.root, std::nullopt).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "backups"));
}

// A product that left the table since the backup is reported; the others come back.
TEST_F(UndoTest, RestoreReportsProductsNoLongerThereAndRestoresTheRest) {
  UpdateFromTheDemoTable();
  const auto productsBefore = StoredRecords(folder.Path(), "CADPRO.DB");
  Workbench second(folder.Path(), kRealTable);
  second.RunUpdateAcceptingExpiredTable();
  second.tbCadNCM->Close();

  // The product table made again without its first product, as after a deletion.
  auto products = StoredRecords(folder.Path(), "CADPRO.DB");
  const paradox::RecordBytes removed = products.front();
  products.erase(products.begin());
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    if (entry.path().stem() == "CADPRO") std::filesystem::remove(entry.path());
  }
  paradox::Table::Create(folder.Path(), "CADPRO.DB", demo::CadproSchema());
  paradox::Table::Fill(folder.Path(), "CADPRO.DB", products);

  Restore(second, NewestBackup(second, folder.Path()));
  auto expected = productsBefore;
  expected.erase(expected.begin());
  EXPECT_EQ(StoredRecords(folder.Path(), "CADPRO.DB"), expected);
  auto table = paradox::Table::Open(folder.Path(), "CADPRO.DB", paradox::Access::Read);
  const std::string codigo = std::get<std::string>(table->Get(removed, 0));
  ASSERT_FALSE(second.lb2.lines.empty());
  EXPECT_EQ(second.lb2.lines.back(), codigo + " n\xE3o restaurado - produto n\xE3o existe mais");
  ExpectClean(folder.Path());
}

// Killed at any write, a restore leaves tables that check clean, and running it again finishes it.
TEST_F(UndoTest, KilledRestoreLeavesValidTablesAndCanBeRunAgain) {
  UpdateFromTheDemoTable();
  const auto ncmBefore = StoredRecords(folder.Path(), "CADNCM.DB");
  const auto productsBefore = StoredRecords(folder.Path(), "CADPRO.DB");
  Workbench second(folder.Path(), kRealTable);
  second.RunUpdateAcceptingExpiredTable();
  second.tbCadNCM->Close();
  const UndoBackup backup = NewestBackup(second, folder.Path());

  for (int writes : {0, 3, 40, 400}) {
    SCOPED_TRACE(writes);
    ASSERT_NE(RunInChild([&] {
                Workbench killed(folder.Path(), kRealTable);
                paradox::InjectWriteFault(writes, paradox::WriteFault::Exit);
                Restore(killed, backup);
              }),
              ChildProcess::kKilled);
    ExpectClean(folder.Path());
  }
  Workbench again(folder.Path(), kRealTable);
  Restore(again, backup);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADNCM.DB"), ncmBefore);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADPRO.DB"), productsBefore);
  ExpectClean(folder.Path());
}

// Every byte of the database folder's tables, to tell that nothing was changed.
std::map<std::string, std::string> TableFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("CAD", 0) == 0) files[name] = pelmarin_testing::ReadAll(entry.path());
  }
  return files;
}

void Patch(const std::filesystem::path& file, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Damage the open does not read (an index entry that lists no record of the table, a header field
// the original engine never writes) stops the update and the restore before their first change,
// naming the file and what to do; a walk would have stopped at it part-way.
TEST_F(UndoTest, ADamagedTableIsRefusedBeforeTheFirstChange) {
  UpdateFromTheDemoTable();
  Workbench second(folder.Path(), kRealTable);
  second.RunUpdateAcceptingExpiredTable();
  second.tbCadNCM->Close();
  const UndoBackup backup = NewestBackup(second, folder.Path());
  const struct {
    const char* file;
    std::uint64_t offset;
    std::string bytes;
    const char* problem;
  } cases[] = {
      // The first entry's description (X block 1 after a 2 KiB header, past its 6-byte head).
      {"CADPRO.XG0", 0x806, "\x01\x01", "The table CADPRO.DB is damaged (CADPRO.XG0: "},
      {"CADNCM.DB", 0x26, "\x7F", "The table CADNCM.DB is damaged (CADNCM.DB: header field 0x25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string original = pelmarin_testing::ReadAll(folder.Path() / c.file);
    Patch(folder.Path() / c.file, c.offset, c.bytes);
    const auto before = TableFiles(folder.Path());
    Workbench update(folder.Path(), kRealTable);
    try {
      update.RunUpdateAcceptingExpiredTable();
      ADD_FAILURE() << "the update went on";
    } catch (const DamagedTableError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind(c.problem, 0), 0u) << text;
      EXPECT_NE(text.find("; nothing was changed. Have it repaired"), std::string::npos) << text;
      EXPECT_NE(text.find("pelmarin-cli check "), std::string::npos) << text;
    }
    update.tbCadNCM->Close();
    EXPECT_EQ(TableFiles(folder.Path()), before);
    if (std::string(c.file).starts_with("CADPRO")) {
      // The NCM table a restore refills whole; the products it could only put back part-way.
      Workbench restore(folder.Path(), kRealTable);
      try {
        Restore(restore, backup);
        ADD_FAILURE() << "the restore went on";
      } catch (const DamagedTableError& e) {
        EXPECT_NE(std::string(e.what()).find("nothing was put back and nothing was changed"),
                  std::string::npos)
            << e.what();
      }
      restore.tbCadNCM->Close();
      EXPECT_EQ(TableFiles(folder.Path()), before);
    }
    std::ofstream(folder.Path() / c.file, std::ios::binary | std::ios::trunc) << original;
  }
}

// A restore that fails after its first change says which table holds what; run again, it ends
// with both tables as before the update it undoes.
TEST_F(UndoTest, AStoppedRestoreSaysWhatHoldsWhatAndFinishesWhenRunAgain) {
  UpdateFromTheDemoTable();
  const auto ncmBefore = StoredRecords(folder.Path(), "CADNCM.DB");
  const auto productsBefore = StoredRecords(folder.Path(), "CADPRO.DB");
  Workbench second(folder.Path(), kRealTable);
  second.RunUpdateAcceptingExpiredTable();
  second.tbCadNCM->Close();
  const UndoBackup backup = NewestBackup(second, folder.Path());
  const auto ncmUpdated = StoredRecords(folder.Path(), "CADNCM.DB");

  bool sawNcm = false, sawProducts = false;
  // Writes before the fault, and the file it hits ("" = any). A failure of the emptying may turn
  // into a rebuild of CADNCM's files (the backup holds every record), and that restore ends: the
  // first write's case may stop or end, and comes last.
  const struct {
    int writes;
    const char* file;
    bool mayEnd;
  } faults[] = {{0, "CADPRO.DB", false}, {2, "CADPRO.DB", false}, {5, "", false}, {0, "", true}};
  for (const auto& [writes, file, mayEnd] : faults) {
    SCOPED_TRACE(std::to_string(writes) + " " + file);
    Workbench failing(folder.Path(), kRealTable);
    paradox::InjectWriteFault(writes, paradox::WriteFault::Throw, file);
    try {
      Restore(failing, backup);
      if (!mayEnd) ADD_FAILURE() << "the restore ended";
    } catch (const RestoreStoppedError& e) {
      const std::string text = e.what();
      // Refilled as one change, CADNCM holds one whole table; only rebuilt files may be part-way.
      const bool inNcmWhole =
          text.find(
              "CADNCM.DB holds one whole table, that of the update being undone or the "
              "saved one, and every product still holds the rates of the update being "
              "undone") != std::string::npos;
      const bool inNcm =
          inNcmWhole || text.find(
                            "CADNCM.DB is empty or incomplete, and every product still "
                            "holds the rates of the update being undone") != std::string::npos;
      if (inNcmWhole) {
        failing.tbCadNCM->Close();
        const auto ncmNow = StoredRecords(folder.Path(), "CADNCM.DB");
        EXPECT_TRUE(ncmNow == ncmUpdated || ncmNow == ncmBefore) << ncmNow.size() << " records";
      }
      const bool inProducts =
          text.find("CADNCM.DB holds the saved table again; of the 300 saved products, up to ") !=
          std::string::npos;
      EXPECT_TRUE(inNcm || inProducts) << text;
      EXPECT_NE(text.find("Run the restore of "), std::string::npos) << text;
      sawNcm = sawNcm || inNcm;
      sawProducts = sawProducts || inProducts;
    }
    paradox::ClearWriteFault();
    failing.tbCadNCM->Close();
    ExpectClean(folder.Path());
    // A store the stop left unfinished is completed by the next open, before the next case's
    // fault is due, so that each case meets the restore's own writes.
    Workbench settle(folder.Path(), kRealTable);
    settle.tbCadpro->Open();
    settle.tbCadpro->Close();
  }
  EXPECT_TRUE(sawNcm);
  EXPECT_TRUE(sawProducts);
  Workbench again(folder.Path(), kRealTable);
  Restore(again, backup);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADNCM.DB"), ncmBefore);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADPRO.DB"), productsBefore);
}

// Killed before or inside any write, an update leaves both tables valid at once (they hold each
// batch's slice whole or not at all), and the next update leaves them exactly as an update that
// was never killed does, as our engine and pxlib read them.
TEST_F(UndoTest, KilledUpdateLeavesValidTablesAndTheNextUpdateMakesThemWhole) {
  TempFolder pristine;
  CopyFiles(folder.Path(), pristine.Path());
  {
    Workbench uninterrupted(folder.Path(), DemoTable());
    uninterrupted.RunUpdate();
  }
  const auto ncmAfter = StoredRecords(folder.Path(), "CADNCM.DB");
  const auto productsAfter = StoredRecords(folder.Path(), "CADPRO.DB");

  for (const auto fault : {paradox::WriteFault::Exit, paradox::WriteFault::Tear}) {
    bool completed = false;
    for (int writes = 0; writes < 200 && !completed; ++writes) {
      SCOPED_TRACE(
          (fault == paradox::WriteFault::Exit ? "killed before write " : "killed inside write ") +
          std::to_string(writes));
      CopyFiles(pristine.Path(), folder.Path());
      const int code = RunInChild([&] {
        Workbench killed(folder.Path(), DemoTable());
        paradox::InjectWriteFault(writes, fault);
        killed.RunUpdate();
      });
      ASSERT_NE(code, ChildProcess::kKilled);
      ASSERT_NE(code, ChildProcess::kThrew);
      completed = code == 0;
      ExpectClean(folder.Path());

      Workbench next(folder.Path(), DemoTable());
      next.RunUpdate();
      next.tbCadNCM->Close();
      next.tbCadpro->Close();
      EXPECT_TRUE(StoredRecords(folder.Path(), "CADNCM.DB") == ncmAfter);
      EXPECT_TRUE(StoredRecords(folder.Path(), "CADPRO.DB") == productsAfter);
      EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()),
                testing::ReadNcmThroughEngine(folder.Path()));
      ExpectClean(folder.Path());
    }
    EXPECT_TRUE(completed);
  }
}

// Overwrites `bytes.size()` bytes of a file at `offset`, or cuts it there when `bytes` is empty.
void Damage(const std::filesystem::path& file, std::uintmax_t offset, const std::string& bytes) {
  if (bytes.empty()) {
    std::filesystem::resize_file(file, offset);
    return;
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An NCM table damaged past opening is rebuilt from its own header where that can be read (else
// from the declared layout), says so, and then holds exactly the backup's records, its layout as
// before; an undamaged one is emptied as usual.
TEST_F(UndoTest, RestoreRebuildsADamagedNcmTableAndRefillsItFromTheBackup) {
  UpdateFromTheDemoTable();
  const auto ncmBefore = StoredRecords(folder.Path(), "CADNCM.DB");
  const auto pxlibBefore = testing::ReadNcmThroughPxlib(folder.Path());
  const paradox::TableInfo infoBefore =
      paradox::Table::Open(folder.Path(), "CADNCM.DB", paradox::Access::Read)->Info();
  Workbench second(folder.Path(), kRealTable);
  second.RunUpdateAcceptingExpiredTable();
  second.tbCadNCM->Close();
  const UndoBackup backup = NewestBackup(second, folder.Path());
  TempFolder updated;
  CopyFiles(folder.Path(), updated.Path());

  const auto db = folder.Path() / "CADNCM.DB";
  const auto px = folder.Path() / "CADNCM.PX";
  const std::uintmax_t block1 = static_cast<std::uintmax_t>(infoBefore.headerSize);
  // The first leaf entry's block number (after the 6-byte block header and the 8-byte key), as
  // FE short 0x0000: read back as block -32768, as an index written past its last block was.
  const std::string pxBytes = pelmarin_testing::ReadAll(px);
  const std::uintmax_t firstEntryBlock =
      std::uintmax_t{static_cast<unsigned char>(pxBytes[2])} +
      std::uintmax_t{static_cast<unsigned char>(pxBytes[3])} * 256u + 6u + 8u;
  const struct {
    const char* what;
    std::function<void()> damage;
    bool rebuilt;
  } cases[] = {
      {"undamaged", [] {}, false},
      {"index entry pointing at block -32768",
       [&] { Damage(px, firstEntryBlock, std::string(2, '\0')); }, true},
      {".PX cut inside its header", [&] { Damage(px, 100, ""); }, true},
      {".PX missing", [&] { std::filesystem::remove(px); }, true},
      {"data block links out of the file", [&] { Damage(db, block1, std::string(6, '\xFF')); },
       true},
      {".DB cut after its first block",
       [&] { Damage(db, block1 + std::uintmax_t(infoBefore.blockSize), ""); }, true},
      {".DB header garbled", [&] { Damage(db, 0, std::string(0x58, '\x7F')); }, true},
      // Opens, but fails the check: the header is made anew, not copied with the fault.
      {".DB header field the original engine never writes", [&] { Damage(db, 0x26, "\x7F"); },
       true},
      {"index entry that disagrees with its block",
       [&] { Damage(px, firstEntryBlock + 2, "\x7F"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyFiles(updated.Path(), folder.Path());
    c.damage();
    Workbench bench(folder.Path(), kRealTable);
    TaxRestore restore(*bench.tbCadNCM, *bench.tbCadpro, bench.lb1, bench.lb2, bench.messages);
    restore.Run(backup);
    bench.tbCadNCM->Close();
    EXPECT_EQ(!restore.Counters().ncmRebuiltBecause.empty(), c.rebuilt)
        << restore.Counters().ncmRebuiltBecause;
    const bool said = std::any_of(
        bench.lb2.lines.begin(), bench.lb2.lines.end(),
        [](const std::string& line) { return line.rfind("Tabela NCM refeita", 0) == 0; });
    EXPECT_EQ(said, c.rebuilt);
    EXPECT_TRUE(StoredRecords(folder.Path(), "CADNCM.DB") == ncmBefore);
    EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()), pxlibBefore);
    ExpectClean(folder.Path());
    const paradox::TableInfo info =
        paradox::Table::Open(folder.Path(), "CADNCM.DB", paradox::Access::Read)->Info();
    EXPECT_EQ(info.blockSize, infoBefore.blockSize);
    EXPECT_EQ(info.sortOrderName, infoBefore.sortOrderName);
    EXPECT_EQ(info.codePage, infoBefore.codePage);
    EXPECT_EQ(info.keyFields, infoBefore.keyFields);
    EXPECT_EQ(info.fields.size(), infoBefore.fields.size());
    for (std::size_t i = 0; i < info.fields.size() && i < infoBefore.fields.size(); ++i) {
      EXPECT_EQ(info.fields[i].name, infoBefore.fields[i].name);
      EXPECT_EQ(info.fields[i].type, infoBefore.fields[i].type);
      EXPECT_EQ(info.fields[i].size, infoBefore.fields[i].size);
    }
  }
}

TEST_F(UndoTest, RestoreRefusesABackupOfAnotherDatabase) {
  Workbench bench(folder.Path(), DemoTable());
  bench.RunUpdate();
  UndoBackup backup = NewestBackup(bench, folder.Path());
  backup.manifest.database = (folder.Path() / "other").string();
  backup.manifest.folder = (folder.Path() / "other").string();
  const auto ncmBefore = StoredRecords(folder.Path(), "CADNCM.DB");
  EXPECT_THROW(Restore(bench, backup), BackupError);
  EXPECT_EQ(StoredRecords(folder.Path(), "CADNCM.DB"), ncmBefore);
}

// A backup is filed under the folder the tables were found in, whatever spelling led there (the
// registry's capitals, a symbolic link, a trailing separator), and so is found and restored through
// any other; a backup of an earlier version, which recorded only the spelling, is matched on where
// that spelling leads now.
TEST_F(UndoTest, BackupsAreFoundUnderEverySpellingOfTheDatabaseFolder) {
  std::string capitals = folder.Path().string();
  for (char& c : capitals) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  ASSERT_NE(capitals, folder.Path().string());
  Workbench registry(capitals, DemoTable());
  registry.RunUpdate();
  registry.tbCadNCM->Close();
  const auto alias = folder.Path().parent_path() / (folder.Path().filename().string() + "-alias");
  std::filesystem::create_directory_symlink(folder.Path(), alias);
  const auto root = registry.backups.Path();
  for (const std::string& spelling :
       {folder.Path().string(), folder.Path().string() + "/", alias.string(), capitals}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(ListUndoBackups(root, spelling).size(), 1u);
  }
  EXPECT_TRUE(ListUndoBackups(root, (folder.Path() / "elsewhere").string()).empty());

  // As an earlier version wrote it: no folder, the spelling only.
  const auto backupFolder = ListUndoBackups(root, alias.string()).front().folder;
  std::string manifest = pelmarin_testing::ReadAll(backupFolder / "manifest.txt");
  const std::size_t line = manifest.find("folder=");
  ASSERT_NE(line, std::string::npos);
  manifest.erase(line, manifest.find('\n', line) + 1 - line);
  manifest = WithoutChecksums(manifest);
  std::ofstream(backupFolder / "manifest.txt", std::ios::binary | std::ios::trunc) << manifest;
  EXPECT_EQ(ListUndoBackups(root, alias.string()).size(), 1u);

  Workbench through(alias, DemoTable());
  EXPECT_NO_THROW(Restore(through, ReadUndoBackup(backupFolder)));
  std::filesystem::remove(alias);
}

TEST(UndoBackupFilesTest, KeepsTheNewestTwentyOfEachDatabaseAndListsNewestFirst) {
  TempFolder root;
  UndoBackup backup;
  backup.manifest.database = "/shop/db";
  backup.ncm = {{"22021000", {13.45, std::nullopt, -0.0, 1e-300}}, {"x;\"y\" ", {}}};
  // Kept packed until written: codes beyond a string's own room, values missing, a negative zero.
  backup.products = {{"001", {1.0, 2.0, 3.0, 4.0}},
                     {"CODIGO LONGO DE 20 C", {std::nullopt, -0.0, 1e-300, std::nullopt}},
                     {"", {}}};
  std::vector<std::filesystem::path> written;
  for (std::size_t i = 0; i < kKeptBackups + 2; ++i)
    written.push_back(WriteUndoBackup(root.Path(), backup));
  UndoBackup other = backup;
  other.manifest.database = "/shop/other";
  WriteUndoBackup(root.Path(), other);

  const auto listed = ListUndoBackups(root.Path(), std::string("/shop/db/"));
  ASSERT_EQ(listed.size(), kKeptBackups);
  EXPECT_EQ(listed.front().folder, written.back());
  EXPECT_EQ(listed.back().folder, written[2]);
  EXPECT_FALSE(std::filesystem::exists(written[0]));
  EXPECT_EQ(ListUndoBackups(root.Path(), std::nullopt).size(), kKeptBackups + 1);

  const UndoBackup read = ReadUndoBackup(listed.front().folder);
  EXPECT_EQ(read.ncm, backup.ncm);
  EXPECT_TRUE(std::signbit(*read.ncm[0].rates[2]));
  EXPECT_EQ(read.products, backup.products);
  EXPECT_TRUE(std::signbit(*read.products[1].rates[1]));
  EXPECT_EQ(read.manifest.database, "/shop/db");

  // A damaged file is named, never half read; checked line by line even where no checksum (an
  // earlier version's backup) tells it.
  const auto manifestFile = listed.front().folder / "manifest.txt";
  const std::string manifest = WithoutChecksums(pelmarin_testing::ReadAll(manifestFile));
  std::ofstream(manifestFile, std::ios::binary | std::ios::trunc) << manifest;
  std::ofstream(listed.front().folder / "cadpro.csv", std::ios::app) << "002;1;2\r\n";
  try {
    ReadUndoBackup(listed.front().folder);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_NE(std::string(e.what()).find("cadpro.csv\" is damaged: line 5 does not hold 5 fields"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace update
