#include "cli/update_command.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_lists.h"
#include "paradox/table.h"
#include "platform/cp1252.h"
#include "platform/decimal_separator.h"
#include "platform/registry.h"
#include "tables/declarations.h"
#include "update/error_text.h"
#include "update/tax_update.h"
#include "update/text.h"

namespace cli {
namespace {

constexpr const char* kRegistryKey = "SOFTWARE\\Colbrena\\Vistrano";
constexpr const char* kRegistryValue = "PathServidor";

struct UpdateOptions {
  std::optional<std::string> database;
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

void PrintError(const std::string& cp1252Message) {
  std::fflush(stdout);
  WriteLine(stderr, update::ErrorBoxText(cp1252Message));
}

int RunUpdate(const UpdateOptions& options) {
  const std::optional<std::string> fileName = platform::Utf8ToCp1252(options.file);
  if (!fileName) {
    PrintError("The file name cannot be written in Windows-1252: " + options.file);
    return 1;
  }
  // As the window's file field: a blank name starts nothing, and double quotes are dropped
  // wherever they stand.
  if (update::Trim(*fileName).empty()) return 0;
  const std::string fieldText = update::RemoveDoubleQuotes(*fileName);

  // A folder given on the command line is a folder even without a separator in it, never an
  // alias, so it is made absolute before the tables see it. Without one, the update goes where
  // the window's would: the location the retail system keeps in the registry, taken as it stands.
  std::string databasePath;
  std::filesystem::path folder;
  if (options.database) {
    std::error_code error;
    folder = std::filesystem::absolute(std::filesystem::u8path(*options.database), error);
    const std::u8string folderUtf8 = folder.u8string();
    const std::optional<std::string> converted =
        error ? std::nullopt
              : platform::Utf8ToCp1252(std::string(folderUtf8.begin(), folderUtf8.end()));
    if (!converted) {
      PrintError("The database folder cannot be written in Windows-1252: " + *options.database);
      return 1;
    }
    databasePath = *converted;
  } else {
    try {
      platform::ReadRegistryString(kRegistryKey, kRegistryValue, databasePath);
    } catch (const std::exception& e) {
      PrintError(e.what());
      return 1;
    }
    folder = std::filesystem::u8path(platform::Cp1252ToUtf8(databasePath));
  }

  platform::RefreshDecimalSeparator();
  ProgressBar bar(IsTerminal(stderr));
  ConsoleProgressList lb1(bar);
  ConsoleLogList lb2(stdout, bar);
  ConsoleMessages messages(stdout, bar);
  if (bar.Enabled()) lb1.SetProductTotal(CountProducts(folder));

  std::unique_ptr<tables::TTable> tbCadpro = tables::MakeCadpro();
  std::unique_ptr<tables::TTable> tbCadNCM = tables::MakeCadNCM();
  try {
    tbCadpro->SetDatabaseName(databasePath);
    tbCadNCM->SetDatabaseName(databasePath);
    update::TaxUpdate taxUpdate(*tbCadNCM, *tbCadpro, lb1, lb2, messages,
                                [&fieldText] { return fieldText; });
    taxUpdate.ImportIbptFile();
    taxUpdate.UpdateProductTaxes();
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
  command->add_option("FILE", options->file, "The IBPT table (semicolon-separated text)")
      ->required();
  command->callback([options] {
    const int exitCode = RunUpdate(*options);
    if (exitCode != 0) throw CLI::RuntimeError(exitCode);
  });
}

}  // namespace cli
