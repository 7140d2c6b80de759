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
      PrintError(e.what());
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
      PrintError(std::string(dryRun ? "The dry run ended" : "The update was done") + ", but " +
                 e.what());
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
    std::fprintf(stderr, "Undo backup written: %s\n", Utf8Path(folder).c_str());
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
  const update::TableFacts& facts = result.facts;
  std::string line = "IBPT table: " + fileName;
  std::string details;
  auto add = [&details](const std::string& text) { details += (details.empty() ? "" : ", ") + text; };
  if (!facts.version.empty()) add("version " + facts.version);
  if (!facts.key.empty()) add("key " + facts.key);
  if (!facts.validFromText.empty() || !facts.validUntilText.empty()) {
    add("valid " + (facts.validFromText.empty() ? std::string("?") : facts.validFromText) + " to " +
        (facts.validUntilText.empty() ? std::string("?") : facts.validUntilText));
  }
  if (!facts.state.empty()) add("state " + facts.state);
  if (!facts.source.empty()) add("source " + facts.source);
  line += details.empty() ? " (the file names no version, key or validity)" : " (" + details + ")";
  return line;
}

void PrintSummary(const UpdateOptions& options, const std::string& fileName,
                  const update::UpdateResult& result) {
  const update::UpdateCounters& c = result.counters;
  std::fflush(stdout);
  WriteLine(stderr, FactsLine(fileName, result));
  if (!result.facts.differing.empty()) {
    std::string columns;
    for (const auto& name : result.facts.differing) columns += (columns.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "Warning: the data lines of the table do not agree on %s\n", columns.c_str());
  }
  if (result.validity == update::Validity::Expired || result.validity == update::Validity::NotYet) {
    std::fprintf(stderr, "Warning: today lies outside the table's validity; used as --accept-expired asks\n");
  }
  for (const update::TableConcern& concern : result.concerns) {
    const std::string text = update::ConcernRefusal(concern, fileName);
    if (options.dryRun) {
      WriteLine(stderr, "An update would ask (and refuse without " +
                            std::string(concern.kind == update::TableConcern::Kind::OtherState
                                            ? "--accept-other-state"
                                            : "--accept-older-version") +
                            "): " + text.substr(0, text.rfind("; nothing was changed")));
    } else {
      WriteLine(stderr, "Warning: accepted as asked: " + text.substr(0, text.rfind("; nothing was changed")));
    }
  }
  if (options.dryRun) {
    std::fprintf(stderr,
                 "Dry run, nothing was changed. Products that would be updated: %d (values changing: %d), "
                 "without NCM: %d, NCM not found: %d; NCM records: %d; file lines skipped: %d\n",
                 c.productsUpdated, c.productsChanged, c.productsWithoutNcm, c.productsNotFound,
                 c.ncmStored, c.linesSkipped);
    return;
  }
  std::fprintf(stderr,
               "Products updated: %d (values changed: %d), without NCM: %d, NCM not found: %d; "
               "NCM records stored: %d; file lines skipped: %d\n",
               c.productsUpdated, c.productsChanged, c.productsWithoutNcm, c.productsNotFound,
               c.ncmStored, c.linesSkipped);
  std::fprintf(stderr, "Undo backup: %s\n", Utf8Path(result.backup).c_str());
  if (!result.endNotRecorded.empty()) WriteLine(stderr, "Warning: " + result.endNotRecorded);
}

int RunUpdate(const UpdateOptions& options) {
  const std::optional<std::string> fileName = platform::Utf8ToCp1252(options.file);
  if (!fileName) {
    PrintErrorUtf8("The file name cannot be written in Windows-1252: " + options.file);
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
    if (const auto note = update::RetailSystemNote(choice->folder)) WriteLine(stderr, *note);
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
    PrintError(e.what());
    return 128 + static_cast<int>(stopSignal);
  } catch (const update::RetailSystemMayRunError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    WriteLine(stderr, OperatorReadsPortuguese()
                          ? "Com o sistema fechado em todas as esta\xE7\xF5" "es, use --retail-system-closed."
                          : "Give --retail-system-closed once it is closed on every workstation.");
    return 1;
  } catch (const update::RetailSystemRunningError& e) {
    bar.Hide();
    PrintError(OperatorText(e));
    return 1;
  } catch (const update::OutsideValidityError& e) {
    bar.Hide();
    PrintError(e.what());
    std::fprintf(stderr, "Give --accept-expired to use it all the same.\n");
    return 1;
  } catch (const update::OtherStateError& e) {
    bar.Hide();
    PrintError(e.what());
    std::fprintf(stderr, "Give --accept-other-state to use it all the same.\n");
    return 1;
  } catch (const update::OlderVersionError& e) {
    bar.Hide();
    PrintError(e.what());
    std::fprintf(stderr, "Give --accept-older-version to use it all the same.\n");
    return 1;
  } catch (const std::exception& e) {
    bar.Hide();
    PrintError(e.what());
    return 1;
  }
  bar.Hide();
  PrintSummary(options, request.fileName, result);
  const bool written = json.Write(SummaryJson(request, result), options.dryRun) &
                       report.Write(update::ProblemReportCsv(result.problems, result.skippedLines), options.dryRun);
  return written ? 0 : 1;
}

}  // namespace

void AddUpdateCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "update",
      "Rebuild CADNCM.DB from an IBPT table and copy its four percentages into every product of "
      "CADPRO.DB");
  auto options = std::make_shared<UpdateOptions>();
  command->add_option("--database", options->database,
                      "Folder that holds CADPRO.DB and CADNCM.DB (default: the registry value "
                      "PathServidor, as the window uses)");
  command->add_option("--backup-dir", options->backupDir,
                      "Folder for the undo backup of what the update replaces (default: "
                      "$XDG_DATA_HOME/pelmarin/backups, or %LOCALAPPDATA%\\Pelmarin\\backups on Windows)");
  command->add_flag("--dry-run", options->dryRun,
                    "Read the file and both tables and list every product that would change (code, "
                    "description, the four percentages old -> new), then the counts; change nothing");
  command->add_flag("--accept-expired", options->acceptExpired,
                    "Use a table even when today lies outside its validity (vigenciainicio to "
                    "vigenciafim)");
  command->add_flag("--retail-system-closed", options->retailSystemClosed,
                    "Say that the retail system is closed on every workstation: its lock files "
                    "(PARADOX.LCK, PDOXUSRS.LCK) in the database folder, which this computer cannot "
                    "tell in use from left behind by a crash, then do not stop the update. Lock "
                    "files seen in use stop it all the same");
  command->add_flag("--accept-other-state", options->acceptOtherState,
                    "Use a table of another state than the one the database's last update applied");
  command->add_flag("--accept-older-version", options->acceptOlderVersion,
                    "Use a table of an older version than the one the database's last update applied");
  command->add_option("--json", options->json,
                      "Also write the summary and the table's facts to this file as JSON");
  command->add_option("--report", options->report,
                      "Write every product left without new rates (code, description, "
                      "ClassFiscalExtenso, reason), then every file line that stored nothing (line, "
                      "code, reason), to this file as CSV (UTF-8)");
  command->add_option("FILE", options->file, "The IBPT table (semicolon-separated text)")
      ->required();
  command->callback([options] {
    const int exitCode = RunUpdate(*options);
    if (exitCode != 0) throw CLI::RuntimeError(exitCode);
  });
}

}  // namespace cli
