/*
 * Looks up a product code or description words and prints what the database holds for them. The
 * callback set up at registration hands the parsed options to a runner, which checks the query,
 * settles the database, does the lookup and then prints. Matches go to stdout, while the note on
 * where descriptions come from, the totals and the errors go to stderr, so piped output holds
 * matches alone. Exit code 2 means an unusable query, 1 a failure or no match.
 */
#include "cli/ncm_command.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_lists.h"
#include "cli/database_option.h"
#include "cli/operator_language.h"
#include "platform/decimal_separator.h"
#include "text/cp1252.h"
#include "update/ncm_lookup.h"
#include "update/text.h"

namespace cli {
namespace {

using messages::Id;

struct NcmOptions {
  std::optional<std::string> database;
  std::optional<std::string> backupDir;
  bool products = false;
  std::string query;
};

// Says where the descriptions come from, before the first match is printed. With no update there
// is no time to give, so that case words no facts.
void PrintSource(const update::NcmLookupResult& result) {
  switch (result.descriptions) {
    case update::NcmLookupResult::Descriptions::Recorded:
      WriteLine(stderr, OperatorText(Id::LookupAppliedTable,
                                     {{"table", update::AppliedTableName(result.applied)},
                                      {"time", update::DayFirstTime(result.applied.time)}}));
      break;
    case update::NcmLookupResult::Descriptions::NotRecorded:
      WriteLine(stderr, OperatorText(Id::LookupNotRecorded,
                                     {{"time", update::DayFirstTime(result.applied.time)}}));
      break;
    case update::NcmLookupResult::Descriptions::NoUpdate:
      WriteLine(stderr, OperatorText(Id::LookupNoUpdate));
      break;
  }
}

// Prints the heading, the rates and the product counts for one code. The counts are given even
// without a listing; `listProducts` only adds a line per product.
void PrintMatch(const update::NcmMatch& match, bool listProducts) {
  const messages::Language language = OperatorLanguage();
  WriteLine(stdout, OperatorText(Id::LookupCodeHeading,
                                 {{"code", match.code},
                                  {"description", match.description.empty()
                                                      ? OperatorText(Id::LookupNoDescription)
                                                      : match.description}}));
  // Without rates the code is reported as not in the NCM table, but its products are still counted
  // and listed below.
  if (match.rates) {
    const update::Rates& r = *match.rates;
    // The position in the array decides the label: 0 is nac, 1 imp, 2 est, 3 mun. The product
    // lines below rely on the same order.
    WriteLine(stdout,
              "  " + OperatorText(Id::LookupRates, {{"nac", update::RateText(r[0], language)},
                                                    {"imp", update::RateText(r[1], language)},
                                                    {"est", update::RateText(r[2], language)},
                                                    {"mun", update::RateText(r[3], language)}}));
  } else {
    WriteLine(stdout, "  " + OperatorText(Id::LookupNotInNcmTable));
  }
  WriteLine(stdout, "  " + OperatorText(Id::LookupProducts,
                                        {{"count", std::to_string(match.products.size())},
                                         {"differing", std::to_string(match.productsDiffering)}}));
  if (!listProducts) return;
  const std::string differs = OperatorText(Id::LookupDiffersMark);
  for (const update::NcmProduct& product : match.products) {
    const update::Rates& r = product.rates;
    // A product that differs is marked twice, with "*" in front and the worded mark in brackets at
    // the end; the others get a space, which keeps the columns in step.
    WriteLine(stdout,
              "   " +
                  OperatorText(Id::LookupProductLine, {{"mark", product.differs ? "*" : " "},
                                                       {"codigo", product.codigo},
                                                       {"descricao", product.descricao},
                                                       {"nac", update::RateText(r[0], language)},
                                                       {"imp", update::RateText(r[1], language)},
                                                       {"est", update::RateText(r[2], language)},
                                                       {"mun", update::RateText(r[3], language)}}) +
                  (product.differs ? " (" + differs + ")" : std::string()));
  }
}

int RunNcm(const NcmOptions& options) {
  const std::optional<std::string> text = text::Utf8ToCp1252(options.query);
  // Text that cannot be turned into Windows-1252 gives no query at all, so it ends in the same
  // exit code 2 as one the parser rejects.
  const std::optional<update::NcmQuery> query = text ? update::ParseNcmQuery(*text) : std::nullopt;
  if (!query) {
    PrintError(OperatorText(Id::LookupQueryEmpty));
    return 2;
  }
  const std::optional<DatabaseChoice> choice = ChooseDatabase(options.database, options.backupDir);
  if (!choice) return 1;
  platform::RefreshDecimalSeparator();
  try {
    const update::NcmLookupResult result =
        update::LookUpNcm(choice->databasePath, choice->history.roots, *query);
    PrintSource(result);
    for (const update::NcmMatch& match : result.matches) PrintMatch(match, options.products);
    // Pushes the matches out before the closing line goes to stderr, so that the two keep their
    // order on a shared terminal.
    std::fflush(stdout);
    if (result.matches.empty()) {
      WriteLine(stderr, OperatorText(Id::LookupNoMatch, {{"query", *text}}));
      return 1;
    }
    WriteLine(stderr,
              OperatorText(Id::LookupMatches, {{"codes", std::to_string(result.matches.size())},
                                               {"products", std::to_string(result.productsRead)}}));
    return 0;
  } catch (const std::exception& e) {
    PrintError(OperatorText(e));
    return 1;
  }
}

}  // namespace

void AddNcmCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("ncm", HelpText(Id::HelpNcm));
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The callback's copy of the pointer keeps them alive until then.
  auto options = std::make_shared<NcmOptions>();
  command->add_option("--database", options->database, HelpText(Id::HelpDatabase));
  command->add_option("--backup-dir", options->backupDir, HelpText(Id::HelpBackupDir));
  command->add_flag("--products", options->products, HelpText(Id::HelpNcmProducts));
  command->add_option("QUERY", options->query, HelpText(Id::HelpNcmQuery))->required();
  command->callback([options] {
    const int exitCode = RunNcm(*options);
    if (exitCode != 0) throw CLI::RuntimeError(exitCode);
  });
}

}  // namespace cli
