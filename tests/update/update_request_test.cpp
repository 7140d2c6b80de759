// The update's one entry point: the table's facts and validity asked about before anything
// changes, the products left without rates, and the dry run that changes nothing yet counts what
// the update does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "paradox/errors.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/temp_folder.h"
#include "tables/errors.h"
#include "update/errors.h"
#include "update/tax_update.h"
#include "update_fixture.h"

namespace update {
namespace {

using namespace std::chrono;
using pelmarin_testing::FolderBytes;
using pelmarin_testing::OtherProcess;
using pelmarin_testing::TempFolder;
using testing::Rates;

// Falls inside the span that IbptFile writes into its rows, 20/02/2026 to 31/03/2026, so a request
// that keeps this date runs without a question or a refusal.
constexpr year_month_day kWithinValidity = 2026y / March / 1;

// Builds a three-row table with CRLF line ends and a dot as decimal sign, whatever separator the
// fixture sets. With facts, each row carries the same validity dates, key and version. Without
// them each row ends in a bare ";", one empty field more than the header names, and the table has
// neither dates nor a version.
std::string IbptFile(bool withFacts) {
  const std::string header =
      "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal";
  const std::string facts = ";vigenciainicio;vigenciafim;chave;versao;fonte";
  const std::string tail = ";20/02/2026;31/03/2026;3CA397;26.1.E;IBPT/empresometro.com.br";
  const std::vector<std::string> lines = {
      "22021000;;0;\"Refrigerantes\";13.45;15.45;18.00;0.00",
      "10063021;;0;\"Arroz\";4.20;6.20;7.00;0.00",
      "33051000;;0;\"Xampus\";31.45;33.45;18.00;0.00",
  };
  std::string text = header + (withFacts ? facts : "") + "\r\n";
  for (const auto& line : lines) text += line + (withFacts ? tail : ";") + "\r\n";
  return text;
}

// A rate without a value leaves its field out of the record instead of storing zero, and an empty
// ncm likewise leaves out ClassFiscalExtenso. The order of kFields must match the order of Rates:
// ARROZ counts as unchanged only because its 4.2, 6.2, 7.0 and 0.0 line up with the file's four
// columns.
demo::ProductValues Product(const std::string& codigo, const std::string& descricao,
                            const std::string& ncm, const Rates& rates) {
  static constexpr const char* kFields[] = {"PercTotalImpostos", "PercTotalImpostosImp",
                                            "PercTotalImpostosEst", "PercTotalImpostosMun"};
  demo::ProductValues product = {{"Codigo", codigo}, {"Descricao", descricao}};
  if (!ncm.empty()) product.emplace_back("ClassFiscalExtenso", ncm);
  for (std::size_t i = 0; i < 4; ++i) {
    if (rates[i]) product.emplace_back(kFields[i], *rates[i]);
  }
  return product;
}

// Visited in Descricao order: ARROZ, LEITE, REFRIGERANTE, SEM NCM, XAMPU.
std::vector<demo::ProductValues> Products() {
  // Three products find rates in the file: 001, 002 and 005, the last in spite of the spaces
  // around its code. As 002 already holds its rates, three are updated but two change. 003 has no
  // code, and the code of 004 is missing from the file. \xC1 is a single-byte accented A, which
  // the problem report must turn into UTF-8.
  return {
      Product("001", "REFRIGERANTE", "22021000", {1.0, 1.0, 1.0, 1.0}),
      Product("002", "ARROZ", "10063021", {4.2, 6.2, 7.0, 0.0}),  // already at the new rates
      Product("003", "SEM NCM; \"DE BRINDE\"", "", {2.0, 2.0, 2.0, 2.0}),
      Product("004", "XAMPU \xC1GUA", "99999999", {3.0, 3.0, 3.0, 3.0}),
      Product("005", "LEITE", " 33051000 ", {}),  // no values yet
  };
}

// Listed in the order the products are visited, since the tests compare the whole list. Code
// 99999999 does have a row in the NCM table that SetUp creates, yet 004 is still a problem,
// because what counts is the file.
const ProductProblems kProblems = {
    {"003", "SEM NCM; \"DE BRINDE\"", "", ProductProblem::Reason::NoNcm},
    {"004", "XAMPU \xC1GUA", "99999999", ProductProblem::Reason::NcmNotInFile},
};

// Other tests make dry runs at the same time: scratch folders are counted in a temporary folder
// of this test's own.
class PrivateTempFolder {
 public:
  // The folder must exist before TMPDIR points to it, as temp_directory_path fails on a path that
  // is not a directory. The old value is copied into a string first, because setenv may invalidate
  // the pointer that getenv returned.
  explicit PrivateTempFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", path.string().c_str(), 1);
  }
  // An unset TMPDIR is unset again rather than set to an empty string, so later tests see the
  // environment as it was.
  ~PrivateTempFolder() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A copy would restore TMPDIR when it was destroyed, while the first object was still meant to
  // be in force.
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

 private:
  std::optional<std::string> old_;
};

// Looks only at the top level of the current temporary folder, which follows TMPDIR, so the count
// is private once a PrivateTempFolder is alive. rfind with position 0 tests for a name that starts
// with the prefix.
int ScratchFolders() {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().rfind("pelmarin-dry-run-", 0) == 0) ++count;
  }
  return count;
}

// Gives one fixed answer and records each call, so a test can check both what was asked and that
// nothing was asked.
class Answerer : public UpdateQuestions {
 public:
  explicit Answerer(bool answer) : answer_(answer) {}
  bool UseTableOutsideValidity(const TableFacts& facts, Validity validity,
                               year_month_day today) override {
    asked.push_back({facts.version, validity, today});
    return answer_;
  }
  void TableRead(const TableFacts& facts, Validity validity) override {
    // Told before it is asked, with the same facts.
    EXPECT_TRUE(asked.empty());
    // No date is passed to this call, so today is left value-initialized and must not be compared.
    read.push_back({facts.version, validity, {}});
  }
  struct Question {
    std::string version;
    Validity validity;
    year_month_day today;
  };
  std::vector<Question> asked;
  std::vector<Question> read;

 private:
  bool answer_;
};

class UpdateRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The comma shows up in the dry run's lines, such as "31,45". The setting outlives the fixture
    // object, so TearDown puts the dot back.
    platform::SetDecimalSeparator(',');
    std::filesystem::create_directories(db());
    testing::CreateTables(db(), {{"99999999", {9.0, 9.0, 9.0, 9.0}}}, Products());
  }
  void TearDown() override { platform::SetDecimalSeparator('.'); }

  // The tables have a folder of their own, with the IBPT file, the backups and the private
  // temporary folder beside it. FolderBytes(db()) therefore compares the tables alone.
  std::filesystem::path db() const { return folder.Path() / "db"; }
  UpdateRequest Request(bool withFacts = true) {
    UpdateRequest request;
    request.database = db().string();
    // The state SP stands in this file name but nowhere in the file's text, so the facts checked
    // later depend on the name as well as the content.
    request.fileName =
        folder.Write(withFacts ? "TabelaIBPTaxSP26.1.E.csv" : "propria.csv", IbptFile(withFacts))
            .string();
    request.backupRoot = folder.Path() / "backups";
    request.today = kWithinValidity;
    return request;
  }
  // The lists and messages belong to the fixture and keep their content from one run to the next
  // within a test. Without questions there is nobody to ask, and a table outside its validity is
  // refused.
  UpdateResult Run(const UpdateRequest& request, UpdateQuestions* questions = nullptr) {
    return RunTaxUpdate(request, lb1, lb2, messages, questions);
  }

  TempFolder folder;
  testing::RecordingProgressList lb1;
  testing::RecordingLogList lb2;
  testing::RecordingMessages messages;
};

// Outside its validity a table is used only when the operator says so; otherwise nothing at all
// changes, not even the lists.
TEST_F(UpdateRequestTest, TableOutsideItsValidityIsUsedOnlyWhenAccepted) {
  // One run and its expected outcome: runs tells whether the update goes through, and asked holds
  // the validity the question must carry, or nullopt when no question may come.
  struct Case {
    const char* name;
    year_month_day today;
    bool withFacts;
    bool acceptFlag;
    std::optional<bool> answer;  // nullopt: nobody to ask
    bool runs;
    std::optional<Validity> asked;
  };
  // The last day, 31/03/2026, still counts as valid and 01/04/2026 is expired; 19/02/2026 is one
  // day too early. Where the answer is false and the update still runs, the case shows that the
  // answer was not needed.
  const Case cases[] = {
      {"valid, nobody to ask", kWithinValidity, true, false, std::nullopt, true, std::nullopt},
      {"valid, not asked", 2026y / March / 31, true, false, false, true, std::nullopt},
      {"no dates in the file", 2030y / January / 1, false, false, false, true, std::nullopt},
      {"expired, nobody to ask", 2026y / April / 1, true, false, std::nullopt, false, std::nullopt},
      {"expired, answered no", 2026y / December / 17, true, false, false, false, Validity::Expired},
      {"expired, answered yes", 2026y / December / 17, true, false, true, true, Validity::Expired},
      {"not yet valid, answered yes", 2026y / February / 19, true, false, true, true,
       Validity::NotYet},
      {"expired, accepted up front", 2026y / December / 17, true, true, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs fresh tables and no backup folder, or the changes of an earlier run would
    // hide what this one does. lb1 is emptied for the same reason: a refused run must leave it
    // empty.
    TearDown();
    std::filesystem::remove_all(db());
    std::filesystem::remove_all(folder.Path() / "backups");
    SetUp();
    lb1 = {};
    UpdateRequest request = Request(c.withFacts);
    request.today = c.today;
    request.acceptOutsideValidity = c.acceptFlag;
    const auto before = FolderBytes(db());
    std::optional<Answerer> answerer;
    if (c.answer) answerer.emplace(*c.answer);

    if (c.runs) {
      const UpdateResult result = Run(request, answerer ? &*answerer : nullptr);
      EXPECT_EQ(result.counters.productsUpdated, 3);
      EXPECT_NE(FolderBytes(db()), before);
    } else {
      EXPECT_THROW(Run(request, answerer ? &*answerer : nullptr), OutsideValidityError);
      EXPECT_EQ(FolderBytes(db()), before);
      EXPECT_FALSE(std::filesystem::exists(request.backupRoot));
      EXPECT_TRUE(lb1.items.empty());
    }
    // Stops the test on a wrong count, because the checks below index the first question.
    ASSERT_EQ(answerer ? answerer->asked.size() : 0u, c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(answerer->asked[0].validity, *c.asked);
      EXPECT_EQ(answerer->asked[0].version, "26.1.E");
      EXPECT_EQ(answerer->asked[0].today, c.today);
    }
    // The table's facts are reported once in every case with an answerer, also when the table is
    // valid or the run is refused.
    if (answerer) {
      ASSERT_EQ(answerer->read.size(), 1u);
      EXPECT_EQ(answerer->read[0].version, c.withFacts ? "26.1.E" : "");
      if (c.asked) {
        EXPECT_EQ(answerer->read[0].validity, *c.asked);
      }
    }
  }
}

TEST_F(UpdateRequestTest, RefusalNamesTheTableItsVersionAndTheDates) {
  UpdateRequest request = Request();
  const std::pair<year_month_day, std::string> cases[] = {
      {2026y / December / 17, "expired on 31/03/2026; today is 17/12/2026"},
      {2026y / February / 1, "is not valid before 20/02/2026; today is 01/02/2026"},
  };
  for (const auto& [today, words] : cases) {
    request.today = today;
    // Stays empty if nothing is thrown, so a missing refusal fails the comparison below.
    std::string message;
    try {
      Run(request);
    } catch (const OutsideValidityError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "The IBPT table \"" + request.fileName.string() + "\" (version 26.1.E) " +
                           words + "; nothing was changed");
  }
}

TEST_F(UpdateRequestTest, ResultCarriesTheFactsTheProblemsAndTheBackup) {
  const UpdateResult result = Run(Request());
  EXPECT_EQ(result.facts.version, "26.1.E");
  EXPECT_EQ(result.facts.key, "3CA397");
  EXPECT_EQ(result.facts.state, "SP");
  EXPECT_EQ(result.validity, Validity::Valid);
  EXPECT_EQ(result.counters, (UpdateCounters{3, 0, 0, 3, 2, 1, 1}));
  EXPECT_EQ(result.problems, kProblems);
  // The list of changes is filled by a dry run; a real update leaves it empty although two
  // products change here.
  EXPECT_TRUE(result.changes.empty());
  EXPECT_TRUE(std::filesystem::exists(result.backup / "manifest.txt"));
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Processo Encerrado !!"});
}

TEST_F(UpdateRequestTest, ProblemReportIsUtf8CsvWithTheLogsWording) {
  // The byte order mark is a literal of its own because the C of "Codigo" is a hex digit and would
  // be read as part of the last escape. A field with a separator or quotes is quoted and its inner
  // quotes doubled.
  EXPECT_EQ(ProblemReportCsv(kProblems),
            "\xEF\xBB\xBF"
            "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n"
            "003;\"SEM NCM; \"\"DE BRINDE\"\"\";;NCM N\xC3\x83O PREENCHIDO\r\n"
            "004;XAMPU \xC3\x81GUA;99999999;NCM n\xC3\xA3o localizado no arquivo IBPT\r\n");
  EXPECT_EQ(ProblemReportCsv({}),
            "\xEF\xBB\xBF"
            "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n");
}

// A dry run changes no byte and writes no backup, lists what would change, and counts exactly
// what the update then does.
TEST_F(UpdateRequestTest, DryRunChangesNothingAndCountsWhatTheUpdateDoes) {
  UpdateRequest request = Request();
  request.dryRun = true;
  const auto before = FolderBytes(db());
  // Must come before the first count, so that both counts look at the same folder, and stays in
  // force until the test ends.
  const PrivateTempFolder privateTemp(folder.Path() / "tmp");
  const int scratchBefore = ScratchFolders();

  const UpdateResult dry = Run(request);
  EXPECT_EQ(FolderBytes(db()), before);
  EXPECT_FALSE(std::filesystem::exists(request.backupRoot));
  EXPECT_TRUE(dry.backup.empty());
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(ScratchFolders(), scratchBefore) << "the scratch table is removed";

  // ARROZ is absent as its rates are already right, and LEITE precedes REFRIGERANTE by
  // description, not by code.
  ASSERT_EQ(dry.changes.size(), 2u);
  EXPECT_EQ(dry.changes[0].codigo, "005");
  EXPECT_EQ(dry.changes[0].before, Rates{});
  EXPECT_EQ(dry.changes[1].codigo, "001");
  EXPECT_EQ(dry.changes[1].before, (Rates{1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(
      lb2.lines,
      (std::vector<std::string>{
          "005 - LEITE: Nac vazio -> 31,45; Imp vazio -> 33,45; Est vazio -> 18; Mun vazio -> 0",
          "001 - REFRIGERANTE: Nac 1 -> 13,45; Imp 1 -> 15,45; Est 1 -> 18; Mun 1 -> 0"}));
  EXPECT_EQ(DryRunLine(dry.changes[0], messages::Language::English),
            "005 - LEITE: Nac empty -> 31,45; Imp empty -> 33,45; Est empty -> 18; Mun empty -> 0");
  EXPECT_EQ(lb2.repaints, 2);
  EXPECT_EQ(lb1.items.size(), 5u) << "every product passes through the progress list";

  request.dryRun = false;
  const UpdateResult real = Run(request);
  EXPECT_EQ(real.counters, dry.counters);
  EXPECT_EQ(real.problems, dry.problems);
  const auto stored = testing::ReadProductRates(db());
  for (const ProductChange& change : dry.changes) {
    const Rates& now = stored.at(change.codigo);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(now[i], change.after[i]) << change.codigo;
  }
  // Run again on the same data, nothing is left to change.
  request.dryRun = true;
  // The first dry run left its two lines here, which would fail the check for an empty list.
  lb2 = {};
  const UpdateResult again = Run(request);
  EXPECT_EQ(again.counters.productsChanged, 0);
  EXPECT_TRUE(lb2.lines.empty());
}

// Reading only, the dry run works while another workstation has the tables open, which keeps the
// update itself from taking the NCM table for its sole use.
TEST_F(UpdateRequestTest, DryRunTakesNoSoleUse) {
  UpdateRequest request = Request();
  // The table is held through a shared_ptr<void>, so the deleter casts back to Table; deleting a
  // void pointer would not run its destructor.
  OtherProcess other([folder = db()] {
    return std::shared_ptr<void>(
        paradox::Table::Open(folder, "CADNCM.DB", paradox::Access::Write).release(),
        [](void* table) { delete static_cast<paradox::Table*>(table); });
  });
  // Unless the other process really holds the table, the refusal expected below would prove
  // nothing.
  ASSERT_TRUE(other.held()) << other.Report();
  // Taken once before both runs, so the last comparison covers the refused update as well as the
  // dry run.
  const auto before = FolderBytes(db());
  EXPECT_THROW(Run(request), tables::InUseError);
  request.dryRun = true;
  EXPECT_EQ(Run(request).counters.productsUpdated, 3);
  EXPECT_EQ(FolderBytes(db()), before);
}

}  // namespace
}  // namespace update
