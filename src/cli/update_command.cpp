#include "cli/update_command.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/console_lists.h"
#include "cli/database_option.h"
#include "cli/help_formatter.h"
#include "cli/operator_language.h"
#include "cli/summary_json.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "sheet/summary_sheet.h"
#include "tables/errors.h"
#include "text/cp1252.h"
#include "update/errors.h"
#include "update/newest_table.h"
#include "update/output_file.h"
#include "update/retail_refusal.h"
#include "update/tax_update.h"
#include "update/text.h"
#include "update/undo_records.h"

namespace cli {
namespace {

using update::Utf8Path;

struct UpdateOptions {
  std::optional<std::string> database;
  std::optional<std::string> backupDir;
  std::optional<std::string> json;
  std::optional<std::string> report;
  std::optional<std::string> pdf;
  bool dryRun = false;
  bool acceptExpired = false;
  bool retailSystemClosed = false;
  bool acceptOtherState = false;
  bool acceptOlderVersion = false;
  std::optional<long long> waitForRetailSystem;  // seconds
  std::optional<std::string> fromFolder;
  std::optional<std::string> state;
  std::string file;
  bool fileGiven = false;
};

// The longest wait --wait-for-retail-system takes: a day.
constexpr long long kLongestRetailSystemWait = 24 * 60 * 60;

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
  // Whether a file was named: a text nobody asked for is not made (a report of a large database
  // takes tens of megabytes).
  bool Wanted() const { return file_ != nullptr; }

 private:
  std::unique_ptr<update::OutputFile> file_;
};

// A stop request (Ctrl+C, SIGTERM) during an update: the update stops cleanly between two
// products. A second one ends the program as the system would, which leaves valid tables too.
volatile std::sig_atomic_t stopSignal = 0;

// A signal handler may do very little, so this one only stores the signal number for StopRequested
// and RunUpdate to read. Resetting the arrived signal to SIG_DFL is what makes its next arrival
// end the program.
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
  // Held by reference, so the bar must outlive this object; RunUpdate declares it earlier for
  // that.
  ProgressBar& bar_;
};

// --wait-for-retail-system: the update is tried again while the retail system holds the
// database, each try refused before anything changed, until it lets go or the time runs out.
class RetailSystemWait {
 public:
  explicit RetailSystemWait(std::optional<long long> seconds)
      : seconds_(seconds.value_or(0)), start_(Clock::now()) {}

  // After a refusal worded `reason`: true once the next try is due, with time left (the last try
  // falls on the deadline itself); false when no wait was asked for, the time has run out, or a
  // stop was requested meanwhile (said). Says that it waits the first time, then at most once a
  // minute.
  bool Again(const std::string& reason) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = start_ + std::chrono::seconds(seconds_);
    if (seconds_ == 0 || now >= deadline) return false;
    if (!lastSaid_ || now - *lastSaid_ >= std::chrono::minutes(1)) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
      WriteLine(stderr, OperatorText(messages::Id::CliWaitingForRetailSystem,
                                     {{"reason", reason}, {"seconds", std::to_string(left)}}));
      lastSaid_ = now;
    }
    waited_ = true;
    const Clock::time_point next = std::min(now + kBetweenTries, deadline);
    while (Clock::now() < next) {
      if (stopSignal != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stopSignal != 0) {
      WriteLine(stderr, OperatorText(messages::Id::CliWaitStopped));
      return false;
    }
    return true;
  }

  // After the last refusal: how long it waited, when it did.
  void SayGivenUp() const {
    if (waited_) {
      WriteLine(stderr,
                OperatorText(messages::Id::CliWaitRanOut, {{"seconds", std::to_string(seconds_)}}));
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Asking for the lock files and opening the tables again costs next to nothing on a shared
  // drive; a second keeps the update close behind the retail system's exit.
  static constexpr std::chrono::seconds kBetweenTries{1};

  long long seconds_;
  Clock::time_point start_;
  std::optional<Clock::time_point> lastSaid_;
  bool waited_ = false;
};

// Catches the stop signals for its lifetime.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in: it drops a value left by an earlier run, and a signal
    // arriving after the first std::signal call is not erased.
    stopSignal = 0;
    previousInt_ = std::signal(SIGINT, RequestStop);
    previousTerm_ = std::signal(SIGTERM, RequestStop);
  }
  // Puts back the earlier handlers even where RequestStop has set SIG_DFL meanwhile. The flag
  // keeps its value.
  ~StopSignals() {
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
  }
  // A copy would restore the handlers a second time, and too early.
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
  if (c.linesMixingMarks > 0) {
    const update::SkippedLine first =
        *std::find_if(result.skippedLines.begin(), result.skippedLines.end(),
                      [](const update::SkippedLine& line) {
                        return line.reason == update::SkippedLine::Reason::MixedDecimalMarks;
                      });
    WriteLine(stderr, OperatorText(messages::Id::CliMixedDecimalMarks,
                                   {{"count", std::to_string(c.linesMixingMarks)},
                                    {"line", std::to_string(first.line)},
                                    {"code", first.code}}));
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

// The state whose table --from-folder takes: --state, else the state of the table the database's
// last update applied. Prints why and returns nullopt when neither says one.
std::optional<std::string> StateForFolder(const UpdateOptions& options,
                                          const DatabaseChoice& choice) {
  if (options.state) {
    std::string state = *options.state;
    for (char& c : state) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // A state is what IBPT's file names carry.
    if (state.size() == 2 && update::StateFromFileName("TabelaIBPTax" + state + ".csv") == state)
      return state;
    PrintErrorUtf8(OperatorTextUtf8(messages::Id::CliNoSuchState, {{"state", *options.state}}));
    return std::nullopt;
  }
  const update::TablesHistory history =
      update::HistoryOf(update::ListRuns(choice.history.roots, choice.databasePath));
  if (history.applied && !history.applied->manifest.tableState.empty())
    return history.applied->manifest.tableState;
  PrintErrorUtf8(
      OperatorTextUtf8(messages::Id::CliFromFolderNeedsState, {{"folder", choice.databasePath}}));
  return std::nullopt;
}

// --from-folder: the newest table of the state among the folder's files, named before the update
// reads it. Prints why and returns nullopt when there is none to take.
std::optional<std::filesystem::path> TableFromFolder(const UpdateOptions& options,
                                                     const DatabaseChoice& choice) {
  const std::optional<std::string> state = StateForFolder(options, choice);
  if (!state) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::u8path(*options.fromFolder);
  update::NewestTable newest;
  try {
    newest = update::FindNewestTable(folder, *state);
  } catch (const std::exception& e) {
    PrintError(OperatorText(e));
    return std::nullopt;
  }
  for (const std::filesystem::path& file : newest.unreadable) {
    WriteLine(stderr, text::Utf8ToCp1252(OperatorTextUtf8(messages::Id::CliFolderFileUnreadable,
                                                          {{"file", Utf8Path(file)}}))
                          .value_or(Utf8Path(file)));
  }
  const std::string chosen = Utf8Path(newest.file);
  std::fprintf(stderr, "%s\n",
               OperatorTextUtf8(messages::Id::CliChosenFromFolder,
                                {{"state", *state},
                                 {"file", chosen},
                                 {"version", newest.facts.version},
                                 {"others", std::to_string(newest.passedOver.size())}})
                   .c_str());
  return newest.file;
}

int RunUpdate(const UpdateOptions& options) {
  if (!options.fileGiven && !options.fromFolder) {
    std::fprintf(stderr, "%s\n%s\n",
                 OperatorTextUtf8(messages::Id::CliFileOrFolderRequired, {}).c_str(),
                 OperatorTextUtf8(messages::Id::CliSeeHelp, {{"help", "update --help"}}).c_str());
    return 2;
  }
  std::optional<DatabaseChoice> choice;
  std::optional<update::UpdateRequest> fieldRequest;
  if (options.fromFolder) {
    choice = ChooseDatabase(options.database, options.backupDir);
    if (!choice) return 1;
    const std::optional<std::filesystem::path> file = TableFromFolder(options, *choice);
    if (!file) return 1;
    fieldRequest = update::UpdateRequest{};
    fieldRequest->fileName = *file;
  } else {
    // As the window's file field: a blank name starts nothing, and double quotes are dropped
    // wherever they stand.
    fieldRequest = update::RequestForFileField(options.file);
    if (!fieldRequest) return 0;
    choice = ChooseDatabase(options.database, options.backupDir);
    if (!choice) return 1;
  }
  // A dry run records nothing, so it needs no history folder of its own.
  if (!options.dryRun && !ChooseHistoryForWriting(*choice)) return 1;
  SayHistoryNotes(*choice);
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
  if (options.report) places.files.push_back(std::filesystem::u8path(*options.report));
  OutputFile pdf;
  if (!pdf.Open(options.pdf, places)) return 1;
  request.backupRoot = choice->backupRoot;
  request.historyRoots = choice->history.roots;
  request.dryRun = options.dryRun;
  request.acceptOutsideValidity = options.acceptExpired;
  request.retailSystemClosed = options.retailSystemClosed;
  // A dry run only reads, and may well run beside the retail system.
  if (options.dryRun) {
    if (const auto note = update::RetailSystemNote(choice->folder, OperatorLanguage()))
      WriteLine(stderr, *note);
    if (const auto note = update::LocksStayLocalNote(choice->folder, OperatorLanguage()))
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
  RetailSystemWait wait(options.waitForRetailSystem);
  // A refusal because the retail system holds the database: none while the wait goes on (the
  // update is tried again), else the exit code, the refusal said.
  const auto refusedUnderRetailSystem =
      [&bar, &wait](const std::exception& refusal, bool lockFilesMayBeStale) -> std::optional<int> {
    bar.Hide();
    if (wait.Again(OperatorText(refusal))) return std::nullopt;
    if (stopSignal != 0) return 128 + static_cast<int>(stopSignal);
    PrintError(OperatorText(refusal));
    if (lockFilesMayBeStale)
      WriteLine(stderr, OperatorText(messages::Id::CliRetailSystemClosedHint));
    wait.SayGivenUp();
    return kRetailSystemExitCode;
  };
  for (;;) {
    try {
      result = update::RunTaxUpdate(request, lb1, lb2, messages, &questions);
      break;
    } catch (const update::UpdateInterruptedError& e) {
      bar.Hide();
      PrintError(OperatorText(e));
      return 128 + static_cast<int>(stopSignal);
    } catch (const update::RetailSystemMayRunError& e) {
      if (const auto code = refusedUnderRetailSystem(e, true)) return *code;
    } catch (const update::RetailSystemRunningError& e) {
      if (const auto code = refusedUnderRetailSystem(e, false)) return *code;
    } catch (const tables::InUseError& e) {
      // Another program holds a table for sole use: refused before anything changed, as the
      // retail system's own hold is.
      if (const auto code = refusedUnderRetailSystem(e, false)) return *code;
    } catch (const update::OutsideValidityError& e) {
      bar.Hide();
      PrintError(OperatorText(e));
      WriteLine(stderr,
                OperatorText(messages::Id::CliAcceptHint, {{"option", "--accept-expired"}}));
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
  }
  bar.Hide();
  PrintSummary(options, text::PathText(request.fileName), result);
  bool written =
      json.Write(SummaryJson(request, result, options.fromFolder.value_or("")), options.dryRun) &
      (!report.Wanted() ||
       report.Write(update::ProblemReportCsv(result.problems, result.skippedLines),
                    options.dryRun));
  if (options.pdf) {
    // Qt's fonts and painting only for the sheet, on a platform that needs no display.
    const sheet::HeadlessGui gui;
    written = pdf.Write(sheet::SummarySheetPdf(result), options.dryRun) && written;
  }
  return written ? 0 : 1;
}

}  // namespace

void AddUpdateCommand(CLI::App& app) {
  using messages::Id;
  CLI::App* command = app.add_subcommand("update", HelpText(Id::HelpUpdate));
  auto options = std::make_shared<UpdateOptions>();
  command->add_option("--database", options->database, HelpText(Id::HelpDatabase))
      ->type_name(HelpText(Id::HelpArgFolder));
  command->add_option("--backup-dir", options->backupDir, HelpText(Id::HelpUpdateBackupDir))
      ->type_name(HelpText(Id::HelpArgFolder));
  command->add_flag("--dry-run", options->dryRun, HelpText(Id::HelpDryRun));
  command->add_flag("--accept-expired", options->acceptExpired, HelpText(Id::HelpAcceptExpired));
  command->add_flag("--retail-system-closed", options->retailSystemClosed,
                    HelpText(Id::HelpRetailSystemClosed));
  command->add_flag("--accept-other-state", options->acceptOtherState,
                    HelpText(Id::HelpAcceptOtherState));
  command->add_flag("--accept-older-version", options->acceptOlderVersion,
                    HelpText(Id::HelpAcceptOlderVersion));
  command
      ->add_option("--wait-for-retail-system", options->waitForRetailSystem,
                   HelpText(Id::HelpWaitForRetailSystem))
      ->type_name(HelpText(Id::HelpArgSeconds))
      ->check(WholeNumberUpTo(kLongestRetailSystemWait));
  command->add_option("--json", options->json, HelpText(Id::HelpJson))
      ->type_name(HelpText(Id::HelpArgFile));
  command->add_option("--report", options->report, HelpText(Id::HelpReport))
      ->type_name(HelpText(Id::HelpArgFile));
  command->add_option("--pdf", options->pdf, HelpText(Id::HelpPdf))
      ->type_name(HelpText(Id::HelpArgFile));
  CLI::Option* fromFolder =
      command->add_option("--from-folder", options->fromFolder, HelpText(Id::HelpFromFolder))
          ->type_name(HelpText(Id::HelpArgFolder));
  command->add_option("--state", options->state, HelpText(Id::HelpState))
      ->type_name("UF")  // the states' own codes, in every language
      ->needs(fromFolder);
  CLI::Option* file =
      command->add_option(HelpText(Id::HelpArgFile), options->file, HelpText(Id::HelpIbptFile))
          ->excludes(fromFolder);
  command->callback([options, file] {
    options->fileGiven = file->count() > 0;
    const int exitCode = RunUpdate(*options);
    if (exitCode != 0) throw CLI::RuntimeError(exitCode);
  });
}

}  // namespace cli
