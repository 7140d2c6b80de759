// What the undo backups record and what the shop learns from them: whether a backup holds a
// settled state, which backup a restore goes to, what pruning keeps, a backup altered since it was
// written, the table applied last and the questions about a different one, and the lines of the
// file that stored nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "demo/database.h"
#include "paradox/fault_injection.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "tables/declarations.h"
#include "update/errors.h"
#include "update/sha256.h"
#include "update/table_guard.h"
#include "update/tax_update.h"
#include "update/undo_backup.h"
#include "update/undo_records.h"
#include "update/undo_restore.h"
#include "update/update_status.h"
#include "update_fixture.h"

namespace update {
namespace {

using namespace std::chrono;
using pelmarin_testing::TempFolder;
using testing::Rates;

// Lies between the 20/02/2026 and 31/03/2026 that IbptFile writes into its lines.
constexpr year_month_day kWithinValidity = 2026y / March / 1;

// An IBPT table with its facts: three codes, then whatever lines a test adds.
std::string IbptFile(const std::string& version, const std::vector<std::string>& extra = {}) {
  std::string text =
      "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
      "vigenciainicio;"
      "vigenciafim;chave;versao;fonte\r\n";
  const std::string tail = ";20/02/2026;31/03/2026;3CA397;" + version + ";IBPT";
  for (const char* line : {"22021000;;0;\"Refrigerantes\";13.45;15.45;18.00;0.00",
                           "10063021;;0;\"Arroz\";4.20;6.20;7.00;0.00",
                           "33051000;;0;\"Xampus\";31.45;33.45;18.00;0.00"}) {
    text += line + tail + "\r\n";
  }
  for (const auto& line : extra) text += line + tail + "\r\n";
  return text;
}

demo::ProductValues Product(const std::string& codigo, const std::string& descricao,
                            const std::string& ncm) {
  demo::ProductValues product = {{"Codigo", codigo}, {"Descricao", descricao}};
  if (!ncm.empty()) product.emplace_back("ClassFiscalExtenso", ncm);
  product.emplace_back("PercTotalImpostos", 1.0);
  return product;
}

// The stream is a temporary, destroyed at the end of the statement, so the file is complete and
// closed before anything reads it.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class Stopper : public UpdateQuestions {
 public:
  bool UseTableOutsideValidity(const TableFacts&, Validity, year_month_day) override {
    return false;
  }
  bool UseTableUnlikeLast(const TableConcern& concern) override {
    asked.push_back(concern);
    return answer;
  }
  bool StopRequested() override { return ++calls > stopAfter; }
  int stopAfter = 1 << 30;
  int calls = 0;
  bool answer = false;
  std::vector<TableConcern> asked;
};

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDecimalSeparator(',');
    std::filesystem::create_directories(db());
    testing::CreateTables(
        db(), {{"99999999", {9.0, 9.0, 9.0, 9.0}}},
        {Product("001", "REFRIGERANTE", "22021000"), Product("002", "ARROZ", "10063021"),
         Product("003", "FEIJAO", "2202.10.00"), Product("004", "XAMPU", "33051000")});
  }
  void TearDown() override { platform::SetDecimalSeparator('.'); }

  std::filesystem::path db() const { return folder.Path() / "db"; }
  std::filesystem::path root() const { return folder.Path() / "backups"; }
  // Writes the table file at once and returns a request for it. The lines hold the version but no
  // state, so the "SP" or "MG" that the tests expect can come only from the file name.
  UpdateRequest Request(const std::string& name, const std::string& version,
                        const std::vector<std::string>& extra = {}) {
    UpdateRequest request;
    request.database = db().string();
    request.fileName = folder.Write(name, IbptFile(version, extra)).string();
    request.backupRoot = root();
    request.today = kWithinValidity;
    return request;
  }
  // Without questions there is nobody to ask, and only the accept options of the request can let
  // an unusual table through.
  UpdateResult Run(const UpdateRequest& request, UpdateQuestions* questions = nullptr) {
    return RunTaxUpdate(request, lb1, lb2, messages, questions);
  }
  // The tests rely on the newest backup being first, as with the runs from ListRuns.
  std::vector<BackupEntry> Backups() const { return ListUndoBackups(root(), db().string()); }
  void RestoreFrom(const BackupEntry& entry) {
    auto tbCadNCM = tables::MakeCadNCM();
    auto tbCadpro = tables::MakeCadpro();
    tbCadNCM->SetDatabaseName(db().string());
    tbCadpro->SetDatabaseName(db().string());
    TaxRestore restore(*tbCadNCM, *tbCadpro, lb1, lb2, messages);
    // The backup is read as an argument, so if ReadUndoBackup refuses it, the exception comes
    // before the restore has begun.
    restore.Run(ReadUndoBackup(entry.folder), entry.folder, root());
    tbCadNCM->Close();
  }

  TempFolder folder;
  testing::RecordingProgressList lb1;
  testing::RecordingLogList lb2;
  testing::RecordingMessages messages;
};

TEST(Sha256Test, MatchesThePublishedDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the last block, which takes a second.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"The quick brown fox jumps over the lazy dog",
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
      // A backup's size: many blocks.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.text), c.digest) << c.text.substr(0, 60);
}

// A killed update leaves tables no restore should aim at: the backup the rerun takes of them is
// marked, and restore goes past it to the state before the killed run.
TEST_F(RecordsTest, BackupAfterAnUnfinishedRunIsMarkedAndRestorePassesOverIt) {
  Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"));
  Stopper stopper;
  stopper.stopAfter = 2;  // before emptying, then after the first product
  EXPECT_THROW(Run(Request("TabelaIBPTaxSP26.1.F.csv", "26.1.F"), &stopper),
               UpdateInterruptedError);
  Run(Request("TabelaIBPTaxSP26.1.G.csv", "26.1.G"));

  const auto backups = Backups();
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_EQ(backups[2].manifest.settled, true);   // no run before it
  EXPECT_EQ(backups[1].manifest.settled, true);   // the first update ended
  EXPECT_EQ(backups[0].manifest.settled, false);  // the killed one did not
  EXPECT_EQ(backups[0].manifest.tableVersion, "26.1.G");
  EXPECT_EQ(backups[0].manifest.tableState, "SP");
  EXPECT_EQ(backups[0].manifest.tableValidUntil, "31/03/2026");

  const auto runs = ListRuns(root(), db().string());
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_TRUE(runs[0].end && runs[0].end->counts);
  EXPECT_EQ(runs[0].end->counts->productsUpdated, 3);
  EXPECT_FALSE(runs[1].end);

  const RestoreChoice choice = ChooseRestoreTarget(backups);
  ASSERT_TRUE(choice.chosen);
  EXPECT_EQ(choice.chosen->folder, backups[1].folder);
  ASSERT_EQ(choice.skipped.size(), 1u);
  EXPECT_EQ(choice.skipped[0].folder, backups[0].folder);

  // A restore that ends leaves settled tables again, holding the table before the killed run.
  RestoreFrom(*choice.chosen);
  const TablesHistory history = HistoryOf(ListRuns(root(), db().string()));
  EXPECT_TRUE(history.settled);
  ASSERT_TRUE(history.applied);
  EXPECT_EQ(history.applied->manifest.tableVersion, "26.1.E");
  Run(Request("TabelaIBPTaxSP26.1.H.csv", "26.1.H"));
  EXPECT_EQ(Backups()[0].manifest.settled, true);
}

// An end whose record cannot be written (a backup folder left nearly full) is kept in the place the
// run reserved for it when it began: the run reads back as ended, its record not written, and the
// next backup as settled. Only when that place cannot be written either is the end not known.
TEST_F(RecordsTest, AnEndWhoseRecordCannotBeWrittenIsKeptInItsReservedPlace) {
  class TakingTheReservedPlace : public Stopper {
   public:
    void BackupWritten(const std::filesystem::path& folder) override {
      if (!takeIt) return;
      std::filesystem::remove(folder / "end-reserved.txt");
      std::filesystem::create_directories(folder / "end-reserved.txt" / "taken");
    }
    bool takeIt = false;
  };
  for (const bool placeTaken : {false, true}) {
    SCOPED_TRACE(placeTaken ? "reserved place taken" : "reserved place free");
    std::filesystem::remove_all(root());
    TakingTheReservedPlace questions;
    questions.takeIt = placeTaken;
    paradox::InjectWriteFault(0, paradox::WriteFault::Throw, "ended.txt");
    const UpdateResult result = Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"), &questions);
    paradox::ClearWriteFault();
    ASSERT_TRUE(result.endNotRecorded);
    const std::string said = result.endNotRecorded->Worded(messages::Language::English);
    EXPECT_EQ(said.rfind("The record of the run cannot be written in ", 0), 0u) << said;
    EXPECT_EQ(said.find("kept in the place the run reserved for it") != std::string::npos,
              !placeTaken)
        << said;
    const auto runs = ListRuns(root(), db().string());
    ASSERT_EQ(runs.size(), 1u);
    if (placeTaken) {
      EXPECT_FALSE(runs[0].end);
      continue;
    }
    ASSERT_TRUE(runs[0].end);
    EXPECT_FALSE(runs[0].end->recordWritten);
    EXPECT_EQ(runs[0].end->outcome, RunOutcome::Completed);
    ASSERT_TRUE(runs[0].end->counts);
    EXPECT_EQ(runs[0].end->counts->productsUpdated, result.counters.productsUpdated);
    EXPECT_TRUE(HistoryOf(runs).settled);
    Run(Request("TabelaIBPTaxSP26.1.F.csv", "26.1.F"));
    EXPECT_EQ(Backups()[0].manifest.settled, true);
    EXPECT_TRUE(ListRuns(root(), db().string())[0].end->recordWritten);
  }
}

// An update that stops before its first change leaves the tables as settled as they were.
TEST_F(RecordsTest, UpdateStoppedBeforeAnyChangeKeepsTheStateSettled) {
  Stopper stopper;
  stopper.stopAfter = 0;
  EXPECT_THROW(Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"), &stopper),
               UpdateInterruptedError);
  Run(Request("TabelaIBPTaxSP26.1.F.csv", "26.1.F"));
  EXPECT_EQ(Backups()[0].manifest.settled, true);
  const auto runs = ListRuns(root(), db().string());
  ASSERT_TRUE(runs[1].end);
  EXPECT_EQ(runs[1].end->outcome, RunOutcome::Unchanged);
}

// Failed runs in a row must not push the last good state out of the kept backups.
TEST_F(RecordsTest, PruningKeepsTheNewestSettledBackup) {
  // Writes backups directly, without running updates, to control which are settled. The one
  // settled backup comes first and is therefore the oldest.
  UndoBackup backup;
  backup.manifest.database = db().string();
  backup.manifest.settled = true;
  backup.ncm = {{"22021000", {1.0, 2.0, 3.0, 4.0}}};
  const auto good = WriteUndoBackup(root(), backup);
  backup.ncm.clear();
  backup.manifest.settled = false;
  // Three more than are normally kept, so pruning has to remove some and would reach the settled
  // one if only age counted.
  for (std::size_t i = 0; i < kKeptBackups + 3; ++i) WriteUndoBackup(root(), backup);

  const auto backups = Backups();
  // The newest kKeptBackups, all unsettled, plus the settled one as an extra.
  ASSERT_EQ(backups.size(), kKeptBackups + 1);
  EXPECT_EQ(backups.back().folder, good);
  EXPECT_EQ(ChooseRestoreTarget(backups).chosen->folder, good);

  // Once a newer settled one exists, the old one goes like any other.
  backup.manifest.settled = true;
  WriteUndoBackup(root(), backup);
  // The newest settled backup is now among the most recent ones, so no extra place is needed and
  // the old one is gone.
  EXPECT_EQ(Backups().size(), kKeptBackups);
  EXPECT_FALSE(std::filesystem::exists(good));
}

// A backup changed since it was written is refused whole, before a restore changes anything.
TEST_F(RecordsTest, AlteredBackupIsRefusedWhole) {
  Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"));
  Run(Request("TabelaIBPTaxSP26.1.F.csv", "26.1.F"));
  const std::filesystem::path original = Backups()[0].folder;
  ASSERT_NO_THROW(ReadUndoBackup(original));

  // Earlier versions wrote no checksums: the other checks still hold for them.
  const auto withoutChecksums = [](std::string manifest) {
    std::string kept;
    std::size_t start = 0;
    while (start < manifest.size()) {
      const std::size_t end = manifest.find('\n', start) + 1;
      const std::string line = manifest.substr(start, end - start);
      if (line.find("sha256=") == std::string::npos) kept += line;
      start = end;
    }
    return kept;
  };
  const struct {
    const char* what;
    const char* file;
    std::string from;
    std::string to;
    bool keepChecksums;
    const char* reason;
  } cases[] = {
      {"nan", "cadncm.csv", "22021000;13.45", "22021000;nan", false,
       "\"nan\" is not a finite number"},
      {"inf", "cadpro.csv", "004;31.45", "004;inf", false, "\"inf\" is not a finite number"},
      {"count", "manifest.txt", "products=4", "products=3", false,
       "4 products where the manifest says 3"},
      {"changed byte", "cadncm.csv", "13.45", "13.46", true, "its SHA-256 is not the manifest's"},
      {"changed manifest", "manifest.txt", "products=4", "products=3", true,
       "SHA-256 does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copy = folder.Path() / (std::string("copy-") + c.what);
    std::filesystem::copy(original, copy);
    std::string manifest = pelmarin_testing::ReadAll(copy / "manifest.txt");
    if (!c.keepChecksums) WriteBytes(copy / "manifest.txt", withoutChecksums(manifest));
    std::string text = pelmarin_testing::ReadAll(copy / c.file);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, c.from.size(), c.to);
    WriteBytes(copy / c.file, text);
    try {
      ReadUndoBackup(copy);
      ADD_FAILURE() << "read";
    } catch (const BackupError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(RecordsTest, StatusLineNamesTheLastTableAndItsValidity) {
  EXPECT_EQ(LastUpdateLine(HistoryOf(ListRuns(root(), db().string())), kWithinValidity),
            "Nenhuma atualiza\xE7\xE3o registrada.");
  Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"));
  const TablesHistory history = HistoryOf(ListRuns(root(), db().string()));
  const std::string line = LastUpdateLine(history, kWithinValidity);
  EXPECT_EQ(line.rfind("\xDAltima atualiza\xE7\xE3o: ", 0), 0u) << line;
  EXPECT_NE(line.find(", tabela SP 26.1.E, vigente at\xE9 31/03/2026"), std::string::npos) << line;
  EXPECT_NE(LastUpdateLine(history, 2026y / April / 1).find("vencida em 31/03/2026"),
            std::string::npos);
}

// The held table's days, worded for the status line: nothing until a week before its end, then
// the days left, the day itself, and the days since.
TEST(ExpiryNoteTest, SaysTheDaysFromAWeekBefore) {
  using std::chrono::January;
  const std::chrono::year_month_day until = 2027y / January / 10;
  const struct {
    std::chrono::year_month_day today;
    const char* said;  // nullptr: no note
  } cases[] = {
      {2027y / January / 2, nullptr},
      {2027y / January / 3, "A tabela da base de dados vence em 7 dias (10/01/2027)."},
      {2027y / January / 5, "A tabela da base de dados vence em 5 dias (10/01/2027)."},
      {2027y / January / 9, "A tabela da base de dados vence em 1 dia (10/01/2027)."},
      {2027y / January / 10, "A tabela da base de dados vence hoje (10/01/2027)."},
      {2027y / January / 11,
       "A tabela da base de dados est\xE1 vencida h\xE1 1 dia (10/01/2027): baixe a tabela nova do "
       "IBPT."},
      {2027y / January / 13,
       "A tabela da base de dados est\xE1 vencida h\xE1 3 dias (10/01/2027): baixe a tabela nova "
       "do "
       "IBPT."},
      {2028y / January / 10,
       "A tabela da base de dados est\xE1 vencida h\xE1 365 dias (10/01/2027): baixe a tabela nova "
       "do IBPT."},
  };
  for (const auto& c : cases) {
    const std::optional<messages::Message> note = ExpiryNote(until, c.today);
    SCOPED_TRACE(DateText(c.today));
    if (c.said == nullptr) {
      EXPECT_FALSE(note.has_value());
      continue;
    }
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->Worded(messages::Language::Portuguese), c.said);
  }
}

TEST_F(RecordsTest, AppliedTableIsWordedFromItsBackup) {
  Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"));
  const TablesHistory history = HistoryOf(ListRuns(root(), db().string()));
  ASSERT_TRUE(history.applied.has_value());
  const TableFacts facts = AppliedTableFacts(history.applied->manifest);
  EXPECT_EQ(facts.state, "SP");
  EXPECT_EQ(facts.version, "26.1.E");
  ASSERT_TRUE(facts.validUntil.has_value());
  EXPECT_EQ(DateText(*facts.validUntil), "31/03/2026");
  EXPECT_EQ(facts.validUntilText, "31/03/2026");
}

TEST(TableVersionTest, ComparesPartByPart) {
  const struct {
    const char* a;
    const char* b;
    std::optional<std::strong_ordering> order;
  } cases[] = {
      {"26.1.E", "26.1.D", std::strong_ordering::greater},
      {"26.1.E", "26.2.A", std::strong_ordering::less},
      {"26.10.A", "26.9.Z", std::strong_ordering::greater},  // numbers, not text
      {"25.2.F", "26.1.A", std::strong_ordering::less},
      {"26.1.e", "26.1.E", std::strong_ordering::equal},
      {"26.1", "26.1.E", std::nullopt},
      {"", "26.1.E", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareTableVersions(c.a, c.b), c.order) << c.a << " " << c.b;
}

// Another state, or an older version, than the last table applied: asked before anything changes,
// refused without an answer, accepted by the request's options; a dry run only says so.
TEST_F(RecordsTest, TableUnlikeTheLastIsAskedAboutBeforeAnyChange) {
  Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E"));
  const struct {
    const char* file;
    const char* version;
    std::optional<TableConcern::Kind> concern;
  } cases[] = {
      {"TabelaIBPTaxMG26.1.E.csv", "26.1.E", TableConcern::Kind::OtherState},
      {"TabelaIBPTaxSP26.1.D.csv", "26.1.D", TableConcern::Kind::OlderVersion},
      {"TabelaIBPTaxSP26.1.E.csv", "26.1.E", std::nullopt},
  };
  // The cases share one history. Each that applies another table ends by applying SP 26.1.E again,
  // so the next one is also compared with that table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::size_t backupsBefore = Backups().size();
    const auto products = testing::ReadProductRates(db());
    Stopper refuse;
    if (c.concern) {
      if (*c.concern == TableConcern::Kind::OtherState) {
        EXPECT_THROW(Run(Request(c.file, c.version), &refuse), OtherStateError);
      } else {
        EXPECT_THROW(Run(Request(c.file, c.version), &refuse), OlderVersionError);
      }
      ASSERT_EQ(refuse.asked.size(), 1u);
      EXPECT_EQ(refuse.asked[0].lastState, "SP");
      EXPECT_EQ(refuse.asked[0].lastVersion, "26.1.E");
      // The refusal comes before the backup is taken, so neither the backups nor the products have
      // changed.
      EXPECT_EQ(Backups().size(), backupsBefore);
      EXPECT_EQ(testing::ReadProductRates(db()), products);

      UpdateRequest dryRun = Request(c.file, c.version);
      dryRun.dryRun = true;
      // No questions are passed and neither option is set, yet a dry run doesn't throw: it returns
      // the concern in its result.
      const UpdateResult preview = Run(dryRun);
      ASSERT_EQ(preview.concerns.size(), 1u);
      EXPECT_EQ(preview.concerns[0].kind, *c.concern);

      const auto backToTheFirstTable = [this] {
        UpdateRequest back = Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E");
        // Both options are set because the concern depends on the table applied last: coming back
        // from MG it is another state, while from 26.1.D the version is newer and there is none.
        back.acceptOtherState = back.acceptOlderVersion = true;
        Run(back);
      };
      UpdateRequest accepted = Request(c.file, c.version);
      // Exactly one option is set, the one that fits the concern, so each is shown to be enough by
      // itself. The concern is still listed in the result.
      accepted.acceptOtherState = *c.concern == TableConcern::Kind::OtherState;
      accepted.acceptOlderVersion = !accepted.acceptOtherState;
      EXPECT_EQ(Run(accepted).concerns.size(), 1u);
      EXPECT_EQ(Backups().size(), backupsBefore + 1);
      backToTheFirstTable();

      // The same table once more, now accepted by an answer instead of an option; it is asked
      // about once.
      Stopper yes;
      yes.answer = true;
      Run(Request(c.file, c.version), &yes);
      EXPECT_EQ(yes.asked.size(), 1u);
      backToTheFirstTable();
    } else {
      // Applying the last table again is neither another state nor an older version, so even a
      // Stopper that would refuse is not asked.
      Run(Request(c.file, c.version), &refuse);
      EXPECT_TRUE(refuse.asked.empty());
    }
  }
}

// A CADNCM whose order has no key cannot tell a repeated code: the refill stops at its first line,
// before anything of its one change is written, and the table is left as it was, whatever the
// lines after it.
TEST_F(RecordsTest, AnNcmTableWithoutAKeyIsLeftAsItWas) {
  std::filesystem::remove(db() / "CADNCM.DB");
  std::filesystem::remove(db() / "CADNCM.PX");
  paradox::TableSchema unkeyed = demo::CadNcmSchema();
  unkeyed.keyFields = 0;
  paradox::Table::Create(db(), "CADNCM.DB", unkeyed);
  try {
    Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E",
                {"22021000;;0;\"Refrigerantes de novo\";1.00;1.00;1.00;1.00"}));
    ADD_FAILURE() << "the refill went on without a key";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("No index currently active"), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing of the new NCM table reached CADNCM.DB, which holds its records "
                        "as they were"),
              std::string::npos)
        << text;
  }
  EXPECT_TRUE(testing::ReadNcmThroughEngine(db()).empty());
}

TEST_F(RecordsTest, ReportExplainsSkippedLinesAndCodesWrittenWithDots) {
  const UpdateResult result =
      Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E",
                  {"22021000;;0;\"Refrigerantes de novo\";1.00;1.00;1.00;1.00",
                   "01012100;;0;\"Cavalos\";13.45;15.45;4.1x;0.00",
                   // A repeated code is told as such before a value that is no number, and a
                   // code longer than the field repeats the code it is cut to.
                   "22021000;;0;\"Refrigerantes, valor errado\";1.00;x;1.00;1.00",
                   "2202100099;;0;\"Refrigerantes, codigo longo\";2.00;2.00;2.00;2.00",
                   // Either mark reads, but not both on one line: the value is not guessed.
                   "01013000;;0;\"Asininos\";13.45;16,28;4.14;0.00"}));
  EXPECT_EQ(result.counters.linesSkipped, 5);
  EXPECT_EQ(result.counters.linesMixingMarks, 1);
  const std::vector<SkippedLine> expected = {
      {5, "22021000", SkippedLine::Reason::Duplicate, "2"},
      {6, "01012100", SkippedLine::Reason::NotANumber, "estadual \"4,1x\""},
      {7, "22021000", SkippedLine::Reason::Duplicate, "2"},
      // The first line is looked up by the code as the line writes it, so it is not told here.
      {8, "2202100099", SkippedLine::Reason::Duplicate, ""},
      {9, "01013000", SkippedLine::Reason::MixedDecimalMarks,
       "nacionalfederal \"13.45\", importadosfederal \"16,28\", estadual \"4.14\", municipal "
       "\"0.00\""},
  };
  EXPECT_EQ(result.skippedLines, expected);
  // The product's log line stays as it was; the report points at the code the table has.
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].tableHas, "22021000");
  EXPECT_NE(
      std::find(
          lb2.lines.begin(), lb2.lines.end(),
          "003 - FEIJAO n\xE3o atualizado - NCM 2202.10.00 n\xE3o localizado no arquivo IBPT"),
      lb2.lines.end());
  EXPECT_EQ(
      ProblemReportCsv(result.problems, result.skippedLines),
      "\xEF\xBB\xBF"
      "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n"
      "003;FEIJAO;2202.10.00;NCM n\xC3\xA3o localizado no arquivo IBPT (a tabela tem 22021000)\r\n"
      "\r\n"
      "Linha;CodigoNCM;Motivo\r\n"
      "5;22021000;c\xC3\xB3"
      "digo repetido (vale o da linha 2)\r\n"
      "6;01012100;\"valor que n\xC3\xA3o \xC3\xA9 n\xC3\xBAmero: estadual \"\"4,1x\"\"\"\r\n"
      "7;22021000;c\xC3\xB3"
      "digo repetido (vale o da linha 2)\r\n"
      "8;2202100099;c\xC3\xB3"
      "digo repetido\r\n"
      "9;01013000;\"os percentuais misturam \"\".\"\" e \"\",\"\" como separador decimal, e "
      "n\xC3\xA3o "
      "d\xC3\xA1 para saber qual \xC3\xA9 o decimal: nacionalfederal \"\"13.45\"\", "
      "importadosfederal "
      "\"\"16,28\"\", estadual \"\"4.14\"\", municipal \"\"0.00\"\"\"\r\n");
}

// A number no tax rate can be skips its line as a value that is no number does; the bounds
// themselves, and a negative zero, are rates.
TEST_F(RecordsTest, RatesOutsideTheirRangeSkipTheirLine) {
  const UpdateResult result = Run(Request("TabelaIBPTaxSP26.1.E.csv", "26.1.E",
                                          {"01012100;;0;\"Cavalos\";1e20;15.45;4.14;0.00",
                                           "01012200;;0;\"Asininos\";13.45;1e308;4.14;0.00",
                                           "01012300;;0;\"Bovinos\";13.45;15.45;-5;0.00",
                                           "01012400;;0;\"Ovinos\";13.45;15.45;4.14;1000.01",
                                           "01012500;;0;\"Caprinos\";1000;0;-0.00;0"}));
  const std::vector<SkippedLine> expected = {
      {5, "01012100", SkippedLine::Reason::OutOfRange, "nacionalfederal \"1e20\""},
      {6, "01012200", SkippedLine::Reason::OutOfRange, "importadosfederal \"1e308\""},
      {7, "01012300", SkippedLine::Reason::OutOfRange, "estadual \"-5\""},
      {8, "01012400", SkippedLine::Reason::OutOfRange, "municipal \"1000,01\""},
  };
  EXPECT_EQ(result.skippedLines, expected);
  EXPECT_EQ(result.counters.ncmStored, 4);
  const auto ncm = testing::ReadNcmThroughEngine(db());
  const auto stored = [&ncm](const std::string& code) {
    return std::find_if(ncm.begin(), ncm.end(), [&code](const auto& r) { return r.first == code; });
  };
  EXPECT_EQ(stored("01012300"), ncm.end());
  ASSERT_NE(stored("01012500"), ncm.end());
  EXPECT_EQ(stored("01012500")->second, (Rates{1000.0, 0.0, 0.0, 0.0}));
  const std::string report = ProblemReportCsv(result.problems, result.skippedLines);
  EXPECT_NE(report.find("7;01012300;\"percentual fora de 0 a 1000: estadual \"\"-5\"\"\"\r\n"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace update
