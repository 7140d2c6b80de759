#include "cli/update_command.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_lists.h"
#include "cli/database_option.h"
#include "paradox/table.h"
#include "platform/cp1252.h"
#include "platform/decimal_separator.h"
#include "tables/declarations.h"
#include "update/tax_update.h"
#include "update/text.h"

namespace cli {
namespace {

struct UpdateOptions {
  std::optional<std::string> database;
  std::optional<std::string> backupDir;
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

int RunUpdate(const UpdateOptions& options) {
  const std::optional<std::string> fileName = platform::Utf8ToCp1252(options.file);
  if (!fileName) {
    PrintErrorUtf8("The file name cannot be written in Windows-1252: " + options.file);
    return 1;
  }
  // As the window's file field: a blank name starts nothing, and double quotes are dropped
  // wherever they stand.
  if (update::Trim(*fileName).empty()) return 0;
  const std::string fieldText = update::RemoveDoubleQuotes(*fileName);

  const std::optional<DatabaseChoice> choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice) return 1;

  platform::RefreshDecimalSeparator();
  ProgressBar bar(IsTerminal(stderr));
  ConsoleProgressList lb1(bar);
  ConsoleLogList lb2(stdout, bar);
  ConsoleMessages messages(stdout, bar);
  if (bar.Enabled()) lb1.SetProductTotal(CountProducts(choice->folder));

  std::unique_ptr<tables::TTable> tbCadpro = tables::MakeCadpro();
  std::unique_ptr<tables::TTable> tbCadNCM = tables::MakeCadNCM();
  try {
    tbCadpro->SetDatabaseName(choice->databasePath);
    tbCadNCM->SetDatabaseName(choice->databasePath);
    update::TaxUpdate taxUpdate(*tbCadNCM, *tbCadpro, lb1, lb2, messages,
                                [&fieldText] { return fieldText; }, choice->backupRoot);
    taxUpdate.Run();
    // The order the window closes them in.
    tbCadNCM->Close();
    tbCadpro->Close();

    const update::UpdateCounters& counters = taxUpdate.Counters();
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Products updated: %d, without NCM: %d, NCM not found: %d; "
                 "NCM records stored: %d; file lines skipped: %d\n",
                 counters.productsUpdated, counters.productsWithoutNcm, counters.productsNotFound,
                 counters.ncmStored, counters.linesSkipped);
    const std::u8string backup = taxUpdate.LastBackup().u8string();
    std::fprintf(stderr, "Undo backup: %s\n", reinterpret_cast<const char*>(backup.c_str()));
    return 0;
  } catch (const std::exception& e) {
    bar.Hide();
    PrintError(e.what());
  }
  // Closing drops whatever the failure left pending, as closing the window does.
  try {
    tbCadNCM->Close();
    tbCadpro->Close();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  return 1;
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
  command->add_option("FILE", options->file, "The IBPT table (semicolon-separated text)")
      ->required();
  command->callback([options] {
    const int exitCode = RunUpdate(*options);
    if (exitCode != 0) throw CLI::RuntimeError(exitCode);
  });
}

}  // namespace cli
