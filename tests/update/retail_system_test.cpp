// The retail system's lock files in the database folder: an update stops while they say the retail
// system may be running, goes on once the operator says it is closed (unless a file is seen in
// use), and never touches them; reading goes on with a note.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paradox/errors.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/temp_folder.h"
#include "tables/errors.h"
#include "tables/retail_system.h"
#include "update/errors.h"
#include "update/retail_refusal.h"
#include "update/tax_update.h"
#include "update/undo_backup.h"
#include "update/undo_restore.h"
#include "update_fixture.h"

namespace update {
namespace {

using pelmarin_testing::FolderBytes;
using pelmarin_testing::OtherProcess;
using pelmarin_testing::TempFolder;

constexpr const char* kIbpt =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal\r\n"
    "22021000;;0;\"Refrigerantes\";13.45;15.45;18.00;0.00;\r\n";

class Answerer : public UpdateQuestions {
 public:
  explicit Answerer(bool answer) : answer_(answer) {}
  bool UseTableOutsideValidity(const TableFacts&, Validity, std::chrono::year_month_day) override {
    return false;
  }
  bool RetailSystemClosedEverywhere(const std::filesystem::path&,
                                    const std::string& lockFiles) override {
    asked.push_back(lockFiles);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  bool answer_;
};

// Another workstation's retail system as a Linux file server sees it: the engine's byte-range
// lock on its lock file, which Samba keeps as a POSIX lock.
std::shared_ptr<void> HoldLocked(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_SETLK, &fl) != 0) throw std::runtime_error("cannot lock " + path.string());
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

class RetailSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDecimalSeparator(',');
    std::filesystem::create_directories(db());
    demo::ProductValues product = {{"Codigo", std::string("001")},
                                   {"Descricao", std::string("REFRIGERANTE")},
                                   {"ClassFiscalExtenso", std::string("22021000")}};
    testing::CreateTables(db(), {{"99999999", {9.0, 9.0, 9.0, 9.0}}}, {product});
  }
  void TearDown() override { platform::SetDecimalSeparator('.'); }
  std::filesystem::path db() const { return folder.Path() / "db"; }
  UpdateRequest Request() {
    UpdateRequest request;
    request.database = db().string();
    request.fileName = folder.Write("ibpt.csv", kIbpt).string();
    request.backupRoot = folder.Path() / "backups";
    return request;
  }
  UpdateResult Run(const UpdateRequest& request, UpdateQuestions* questions = nullptr) {
    return RunTaxUpdate(request, lb1, lb2, messages, questions);
  }
  // A lock file as the engine leaves it: a few bytes nobody but the engine reads.
  void Leave(const std::string& name) {
    folder.Write("db/" + name, std::string("\x01\x00\x02", 3));
  }

  TempFolder folder;
  testing::RecordingProgressList lb1;
  testing::RecordingLogList lb2;
  testing::RecordingMessages messages;
};

TEST_F(RetailSystemTest, LockFilesThatMayBeStaleStopTheUpdateUntilTheOperatorSaysItIsClosed) {
  struct Case {
    std::vector<std::string> files;
    bool closedFlag;
    std::optional<bool> answer;  // nullopt: nobody to ask
    bool runs;
    std::string named;  // the files the question and the refusal name
  };
  const Case cases[] = {
      {{}, false, false, true, ""},
      // The engine keeps its network file after every exit: it alone says nothing.
      {{"PDOXUSRS.NET"}, false, false, true, ""},
      {{"PARADOX.LCK"}, false, std::nullopt, false, "PARADOX.LCK"},
      {{"PARADOX.LCK"}, false, false, false, "PARADOX.LCK"},
      {{"pdoxusrs.lck"}, false, true, true, "pdoxusrs.lck"},
      {{"PDOXUSRS.LCK", "PARADOX.LCK"}, false, false, false, "PARADOX.LCK, PDOXUSRS.LCK"},
      {{"PDOXUSRS.LCK", "PARADOX.LCK"}, true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named + (c.closedFlag ? " closed" : "") +
                 (c.answer ? (*c.answer ? " yes" : " no") : " unasked"));
    std::filesystem::remove_all(db());
    SetUp();
    lb2.lines.clear();
    for (const auto& name : c.files) Leave(name);
    const auto before = FolderBytes(db());
    UpdateRequest request = Request();
    request.retailSystemClosed = c.closedFlag;
    Answerer answerer(c.answer.value_or(false));
    UpdateQuestions* questions = c.answer ? &answerer : nullptr;
    if (c.runs) {
      EXPECT_EQ(Run(request, questions).counters.productsUpdated, 1);
      const auto after = FolderBytes(db());
      for (const auto& name : c.files) EXPECT_EQ(after.at(name), before.at(name)) << name;
    } else {
      try {
        Run(request, questions);
        ADD_FAILURE() << "the update ran";
      } catch (const RetailSystemMayRunError& e) {
        EXPECT_NE(
            std::string(e.what()).find("holds " + c.named + ", the retail system's lock files"),
            std::string::npos)
            << e.what();
        EXPECT_NE(e.Portuguese().find("cont\xE9m " + c.named), std::string::npos) << e.Portuguese();
      }
      EXPECT_EQ(FolderBytes(db()), before);
      EXPECT_TRUE(lb2.lines.empty());
    }
    // Asked only when it matters, and then once.
    const bool asks = c.answer && !c.named.empty() && !c.closedFlag;
    EXPECT_EQ(answerer.asked,
              asks ? std::vector<std::string>{c.named} : std::vector<std::string>{});
  }
}

TEST_F(RetailSystemTest, ALockFileHeldElsewhereStopsTheUpdateWhateverTheOperatorSays) {
  for (const std::string name : {"PARADOX.LCK", "PDOXUSRS.LCK", "PDOXUSRS.NET"}) {
    SCOPED_TRACE(name);
    Leave(name);
    OtherProcess other([path = db() / name] { return HoldLocked(path); });
    ASSERT_TRUE(other.held()) << other.Report();
    const auto before = FolderBytes(db());
    UpdateRequest request = Request();
    request.retailSystemClosed = true;
    Answerer yes(true);
    try {
      Run(request, &yes);
      ADD_FAILURE() << "the update ran";
    } catch (const RetailSystemMayRunError& e) {
      ADD_FAILURE() << "refused as possibly stale: " << e.what();
    } catch (const RetailSystemRunningError& e) {
      EXPECT_NE(std::string(e.what()).find("(" + name + " is held by another program)"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(yes.asked.empty());
    EXPECT_EQ(FolderBytes(db()), before);

    // Reading goes on, with a note; so does a dry run.
    const auto note = RetailSystemNote(db());
    ASSERT_TRUE(note.has_value());
    EXPECT_NE(note->find(name + " in use"), std::string::npos) << *note;
    request.dryRun = true;
    EXPECT_EQ(Run(request).counters.productsUpdated, 1);
    EXPECT_EQ(FolderBytes(db()), before);
    std::filesystem::remove(db() / name);
  }
}

TEST_F(RetailSystemTest, ReadingNotesLockFilesThatMayBeStaleAndNothingElse) {
  EXPECT_EQ(RetailSystemNote(db()), std::nullopt);
  Leave("PDOXUSRS.NET");
  EXPECT_EQ(RetailSystemNote(db()), std::nullopt);
  Leave("Paradox.lck");
  const auto note = RetailSystemNote(db());
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("holds Paradox.lck, the retail system's lock files"), std::string::npos)
      << *note;
  // A folder that is not there is reported by whatever opens a table in it.
  EXPECT_EQ(RetailSystemNote(folder.Path() / "missing"), std::nullopt);
}

// A refused update lets the product table go: left open, it would keep the retail system from
// writing it (Windows) until the window closed.
TEST_F(RetailSystemTest, AFailedUpdateClosesTheProductTable) {
  testing::Workbench bench(db(), folder.Write("ibpt.csv", kIbpt).string());
  OtherProcess other([folder = db()] {
    return std::shared_ptr<void>(
        paradox::Table::Open(folder, "CADNCM.DB", paradox::Access::Write).release(),
        [](void* table) { delete static_cast<paradox::Table*>(table); });
  });
  ASSERT_TRUE(other.held()) << other.Report();
  UpdateRequest request = Request();
  EXPECT_THROW(bench.taxUpdate.Run(request), tables::InUseError);
  EXPECT_FALSE(bench.tbCadpro->Active());
  EXPECT_TRUE(bench.tbCadpro->SoleWriter());
}

// Undoing an update writes both tables as the update does: refused on the same terms, with nothing
// changed, until the operator says the retail system is closed; then it puts the tables back.
TEST_F(RetailSystemTest, ARestoreIsRefusedUnderTheRetailSystemAsAnUpdateIs) {
  Run(Request());
  const auto backups = ListUndoBackups(folder.Path() / "backups", db().string());
  ASSERT_EQ(backups.size(), 1u);
  const UndoBackup backup = ReadUndoBackup(backups.front().folder);
  Leave("PDOXUSRS.LCK");
  const auto before = FolderBytes(db());
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    testing::Workbench bench(db(), "");
    TaxRestore restore(*bench.tbCadNCM, *bench.tbCadpro, bench.lb1, bench.lb2, bench.messages);
    int asked = 0;
    restore.SetRetailSystemAnswers(false, [&](const tables::RetailSystemSigns&) {
      ++asked;
      return answer;
    });
    if (!answer) {
      EXPECT_THROW(restore.Run(backup), RetailSystemMayRunError);
      EXPECT_EQ(FolderBytes(db()), before);
      EXPECT_FALSE(bench.tbCadpro->Active());
    } else {
      restore.Run(backup);
      EXPECT_EQ(testing::ReadNcmThroughEngine(db()),
                (std::vector<std::pair<std::string, testing::Rates>>{
                    {"99999999", {9.0, 9.0, 9.0, 9.0}}}));
    }
    EXPECT_EQ(asked, 1);
  }
}

// What the operator reads about a mount that keeps locks local: the mount, its type and source, the
// option that does it, or why nothing can tell.
TEST(LocksStayLocalText, NamesTheMountAndWhatKeepsTheLocks) {
  platform::LockReach nobrl;
  nobrl.local = true;
  nobrl.mountPoint = "/mnt/loja";
  nobrl.fileSystem = "cifs";
  nobrl.source = "//servidor/loja";
  nobrl.option = "nobrl";
  EXPECT_EQ(LocksStayLocalText("/mnt/loja/dados", nobrl).Worded(messages::Language::English),
            "The database folder \"/mnt/loja/dados\" lies on the mount /mnt/loja (type cifs, from "
            "//servidor/loja, with the option nobrl), which keeps file locks on this computer: the "
            "other workstations do not see the locks this program takes on the tables, nor does it "
            "see theirs.");
  EXPECT_EQ(LocksStayLocalText("/mnt/loja/dados", nobrl).Worded(messages::Language::Portuguese),
            "A pasta do banco de dados \"/mnt/loja/dados\" est\xE1 na montagem /mnt/loja (tipo "
            "cifs, de //servidor/loja, com a op\xE7\xE3o nobrl), que mant\xE9m os bloqueios de "
            "arquivo neste computador: as outras esta\xE7\xF5"
            "es n\xE3o veem os bloqueios que "
            "este programa faz nas tabelas, nem ele os delas.");

  platform::LockReach unknown;
  unknown.local = true;
  unknown.unknownBecause =
      messages::Say(messages::Id::MountsUnreadable, {{"file", "/proc/self/mountinfo"},
                                                     {"system", "No such file or directory"},
                                                     {"reason", "o arquivo n\xE3o existe"}});
  EXPECT_EQ(LocksStayLocalText("/srv/dados", unknown).Worded(messages::Language::English),
            "Whether file locks in the database folder \"/srv/dados\" reach the other "
            "workstations cannot be told: the list of mounts /proc/self/mountinfo could not be "
            "read: No such file or directory.");
  EXPECT_EQ(LocksStayLocalText("/srv/dados", unknown).Worded(messages::Language::Portuguese),
            "N\xE3o \xE9 poss\xEDvel saber se os bloqueios de arquivo na pasta do banco de dados "
            "\"/srv/dados\" chegam \xE0s outras esta\xE7\xF5"
            "es: a lista de montagens "
            "/proc/self/mountinfo n\xE3o p\xF4"
            "de ser lida: o arquivo n\xE3o existe.");
}

}  // namespace
}  // namespace update
