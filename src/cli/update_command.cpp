#include "cli/update_command.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_lists.h"
#include "cli/database_option.h"
#include "cli/operator_language.h"
#include "cli/summary_json.h"
#include "paradox/table.h"
#include "platform/cp1252.h"
#include "platform/decimal_separator.h"
#include "update/errors.h"
#include "update/output_file.h"
#include "update/retail_refusal.h"
#include "update/tax_update.h"
#include "update/text.h"

namespace cli {
namespace {

using update::Utf8Path;

struct UpdateOptions {
  std::optional<std::string> database;
  std::optional<std::string> backupDir;
  std::optional<std::string> json;
  std::optional<std::string> report;
  bool dryRun = false;
  bool acceptExpired = false;
  bool retailSystemClosed = false;
  bool acceptOtherState = false;
  bool acceptOlderVersion = false;
  std::string file;
};

// Only for the bar's total: a table that cannot be read here is reported by the update itself.
long long CountProducts(const std::filesystem::path& folder) {
  try {
    return paradox::Table::Open(folder, "CADPRO.DB", paradox::Access::Read)->Info().recordCount;
  } catch (const std::exception&) {
    return 0;
  }
}

// An output file named on the command line. Its name is checked and its temporary file made
// before the update, so that a path that would land on what the run reads, or where nothing can
// be written, stops it before anything changes; the file itself appears only once it is whole.
class OutputFile {
 public:
  bool Open(const std::optional<std::string>& name, const update::ProtectedPlaces& places) {
    if (!name) return true;
    try {
      const std::filesystem::path target = std::filesystem::u8path(*name);
      update::RefuseProtectedOutput(target, places);
      file_ = std::make_unique<update::OutputFile>(target);
    } catch (const update::OutputFileError& e) {
      PrintError(OperatorText(e));
      return false;
    }
    return true;
  }
  // False, after saying so, when the text does not reach the file.
  bool Write(const std::string& text, bool dryRun) {
    if (!file_) return true;
    try {
      file_->Commit(text);
    } catch (const update::OutputFileError& e) {
      PrintError(
          OperatorText(dryRun ? messages::Id::CliDryRunEndedBut : messages::Id::CliUpdateDoneBut,
                       {{"failure", OperatorText(e)}}));
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<update::OutputFile> file_;
};

// A stop request (Ctrl+C, SIGTERM) during an update: the update stops cleanly between two
// products. A second one ends the program as the system would, which leaves valid tables too.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void RequestStop(int signal) {
  stopSignal = signal;
  std::signal(signal, SIG_DFL);
}

// What the update tells and asks the command line while it runs. Nothing is asked: the options
// have answered already.
class ConsoleQuestions : public update::UpdateQuestions {
 public:
  explicit ConsoleQuestions(ProgressBar& bar) : bar_(bar) {}
  bool UseTableOutsideValidity(const update::TableFacts&, update::Validity,
                               std::chrono::year_month_day) override {
    return false;
  }
  void BackupWritten(const std::filesystem::path& folder) override {
    bar_.Hide();
    std::fflush(stdout);
    std::fprintf(
        stderr, "%s\n",
        OperatorTextUtf8(messages::Id::CliBackupWritten, {{"folder", Utf8Path(folder)}}).c_str());
  }
  bool StopRequested() override { return stopSignal != 0; }

 private:
  ProgressBar& bar_;
};

// Catches the stop signals for its lifetime.
class StopSignals {
 public:
  StopSignals() {
    stopSignal = 0;
    previousInt_ = std::signal(SIGINT, RequestStop);
    previousTerm_ = std::signal(SIGTERM, RequestStop);
  }
  ~StopSignals() {
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void (*previousInt_)(int);
  void (*previousTerm_)(int);
};

std::string FactsLine(const std::string& fileName, const update::UpdateResult& result) {
  using messages::Id;
  const update::TableFacts& facts = result.facts;
  std::string details;
  auto add = [&details](Id id, std::vector<std::pair<std::string, std::string>> said) {
    details += (details.empty() ? "" : ", ") + OperatorText(id, std::move(said));
  };
  if (!facts.version.empty()) add(Id::CliFactVersion, {{"version", facts.version}});
  if (!facts.key.empty()) add(Id::CliFactKey, {{"key", facts.key}});
  if (!facts.validFromText.empty() || !facts.validUntilText.empty()) {
    add(Id::CliFactValidity,
        {{"from", facts.validFromText.empty() ? std::string("?") : facts.validFromText},
         {"until", facts.validUntilText.empty() ? std::string("?") : facts.validUntilText}});
  }
  if (!facts.state.empty()) add(Id::CliFactState, {{"state", facts.state}});
  if (!facts.source.empty()) add(Id::CliFactSource, {{"source", facts.source}});
  return OperatorText(
      Id::CliFactsLine,
      {{"file", fileName},
       {"details", details.empty() ? OperatorText(Id::CliFactsNone) : " (" + details + ")"}});
}

void PrintSummary(const UpdateOptions& options, const std::string& fileName,
                  const update::UpdateResult& result) {
  const update::UpdateCounters& c = result.counters;
  std::fflush(stdout);
  WriteLine(stderr, FactsLine(fileName, result));
  if (!result.facts.differing.empty()) {
    std::string columns;
    for (const auto& name : result.facts.differing) columns += (columns.empty() ? "" : ", ") + name;
    WriteLine(stderr, OperatorText(messages::Id::CliColumnsDisagree, {{"columns", columns}}));
  }
  if (result.validity == update::Validity::Expired || result.validity == update::Validity::NotYet) {
    WriteLine(stderr, OperatorText(messages::Id::CliOutsideValidityAccepted));
  }
  for (const update::TableConcern& concern : result.concerns) {
    const std::string text = OperatorText(update::ConcernText(concern, fileName));
    if (options.dryRun) {
      WriteLine(stderr,
                OperatorText(messages::Id::CliUpdateWouldAsk,
                             {{"option", concern.kind == update::TableConcern::Kind::OtherState
                                             ? "--accept-other-state"
                                             : "--accept-older-version"},
                              {"concern", text}}));
    } else {
      WriteLine(stderr, OperatorText(messages::Id::CliAcceptedAsAsked, {{"concern", text}}));
    }
  }
  const std::vector<std::pair<std::string, std::string>> counts{
      {"updated", std::to_string(c.productsUpdated)},
      {"changed", std::to_string(c.productsChanged)},
      {"withoutNcm", std::to_string(c.productsWithoutNcm)},
      {"notFound", std::to_string(c.productsNotFound)},
      {"ncm", std::to_string(c.ncmStored)},
      {"skipped", std::to_string(c.linesSkipped)}};
  WriteLine(stderr,
            OperatorText(options.dryRun ? messages::Id::CliDryRunSummary : messages::Id::CliSummary,
                         counts));
  if (options.dryRun) return;
  if (result.ncmUnchanged) {
    WriteLine(stderr, OperatorText(result.nothingWritten ? messages::Id::UpdateNothingWrittenLog
                                                         : messages::Id::UpdateNcmUnchangedLog));
  }
  std::fprintf(
      stderr, "%s\n",
      OperatorTextUtf8(messages::Id::CliUndoBackup, {{"folder", Utf8Path(result.backup)}}).c_str());
  if (result.endNotRecorded)
    WriteLine(stderr, OperatorText(messages::Id::CliWarning,
                                   {{"text", OperatorText(*result.endNotRecorded)}}));
}

int RunUpdate(const UpdateOptions& options) {
  const std::optional<std::string> fileName = platform::Utf8ToCp1252(options.file);
  if (!fileName) {
    PrintErrorUtf8(OperatorTextUtf8(messages::Id::CliFileNameNotCp1252, {{"name", options.file}}));
    return 1;
  }
  // As the window's file field: a blank name starts nothing, and double quotes are dropped
  // wherever they stand.
  const std::optional<update::UpdateRequest> fieldRequest = update::RequestForFileField(*fileName);
  if (!fieldRequest) return 0;

  const std::optional<DatabaseChoice> choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice) return 1;
  update::UpdateRequest request = *fieldRequest;
  request.database = choice->databasePath;
  request.dryRunLanguage = OperatorLanguage();

  update::ProtectedPlaces places =
      update::PlacesOfRun(choice->databasePath, request.fileName, choice->backupRoot);
  OutputFile json;
  OutputFile report;
  if (!json.Open(options.json, places)) return 1;
  // One of the two would replace the other.
  if (options.json) places.files.push_back(std::filesystem::u8path(*options.json));
  if (!report.Open(options.report, places)) return 1;
  request.backupRoot = choice->backupRoot;
  request.dryRun = options.dryRun;
  request.acceptOutsideValidity = options.acceptExpired;
  request.retailSystemClosed = options.retailSystemClosed;
  // A dry run only reads, and may well run beside the retail system.
  if (options.dryRun) {
    if (const auto note = update::RetailSystemNote(choice->folder, OperatorLanguage()))
      WriteLine(stderr, *note);
  }
  request.acceptOtherState = options.acceptOtherState;
  request.acceptOlderVersion = options.acceptOlderVersion;

  platform::RefreshDecimalSeparator();
  ProgressBar bar(IsTerminal(stderr));
  ConsoleProgressList lb1(bar);
  ConsoleLogList lb2(stdout, bar);
  ConsoleMessages messages(stdout, bar);
  if (bar.Enabled()) lb1.SetProductTotal(CountProducts(choice->folder));

  update::UpdateResult result;
  ConsoleQuestions questions(bar);
  StopSignals signals;
  try {
    result = update::RunTaxUpdate(request, lb1, lb2, messages, &questions);
  } catch (const update::UpdateInterruptedError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    return 128 + static_cast<int>(stopSignal);
  } catch (const update::RetailSystemMayRunError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    WriteLine(stderr, OperatorText(messages::Id::CliRetailSystemClosedHint));
    return 1;
  } catch (const update::RetailSystemRunningError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    return 1;
  } catch (const update::OutsideValidityError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    WriteLine(stderr, OperatorText(messages::Id::CliAcceptHint, {{"option", "--accept-expired"}}));
    return 1;
  } catch (const update::OtherStateError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    WriteLine(stderr,
              OperatorText(messages::Id::CliAcceptHint, {{"option", "--accept-other-state"}}));
    return 1;
  } catch (const update::OlderVersionError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    WriteLine(stderr,
              OperatorText(messages::Id::CliAcceptHint, {{"option", "--accept-older-version"}}));
    return 1;
  } catch (const std::exception& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    return 1;
  }
  bar.Hide();
  PrintSummary(options, request.fileName, result);
  const bool written =
      json.Write(SummaryJson(request, result), options.dryRun) &
      report.Write(update::ProblemReportCsv(result.problems, result.skippedLines), options.dryRun);
  return written ? 0 : 1;
}

}  // namespace

void AddUpdateCommand(CLI::App& app) {
  using messages::Id;
  CLI::App* command = app.add_subcommand("update", HelpText(Id::HelpUpdate));
  auto options = std::make_shared<UpdateOptions>();
  command->add_option("--database", options->database, HelpText(Id::HelpDatabase));
  command->add_option("--backup-dir", options->backupDir, HelpText(Id::HelpUpdateBackupDir));
  command->add_flag("--dry-run", options->dryRun, HelpText(Id::HelpDryRun));
  command->add_flag("--accept-expired", options->acceptExpired, HelpText(Id::HelpAcceptExpired));
  command->add_flag("--retail-system-closed", options->retailSystemClosed,
                    HelpText(Id::HelpRetailSystemClosed));
  command->add_flag("--accept-other-state", options->acceptOtherState,
                    HelpText(Id::HelpAcceptOtherState));
  command->add_flag("--accept-older-version", options->acceptOlderVersion,
                    HelpText(Id::HelpAcceptOlderVersion));
  command->add_option("--json", options->json, HelpText(Id::HelpJson));
  command->add_option("--report", options->report, HelpText(Id::HelpReport));
  command->add_option("FILE", options->file, HelpText(Id::HelpIbptFile))->required();
  command->callback([options] {
    const int exitCode = RunUpdate(*options);
    if (exitCode != 0) throw CLI::RuntimeError(exitCode);
  });
}

}  // namespace cli
