/*
 * Adds the `demo` subcommand, which creates a sample database in a given folder. CLI11 writes the
 * parsed values straight into a shared DemoCommandOptions, and the callback then passes them to
 * demo::CreateDemoDatabase. A failure is printed here and leaves as a CLI::RuntimeError with code
 * 1, which main returns without printing more.
 */
#include "cli/demo_command.h"
#include "cli/operator_language.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cli/console_lists.h"
#include "cli/help_formatter.h"
#include "demo/database.h"
#include "update/error_text.h"

namespace cli {
namespace {

// Beyond what a shop holds, and what a Paradox table of these records can; the sample table as
// the update's own bound.
constexpr long long kMostDemoProducts = 2000000;
constexpr long long kMostDemoIbptLines = 200000;

struct DemoCommandOptions {
  std::string folder;
  std::string productsCsv;
  demo::DemoOptions database;
};

}  // namespace

void AddDemoCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("demo", HelpText(messages::Id::HelpDemo));
  // The options are bound by address and read after this function returns; the callback's copy of
  // the pointer keeps them alive until then.
  auto options = std::make_shared<DemoCommandOptions>();
  command
      ->add_option(HelpText(messages::Id::HelpArgFolder), options->folder,
                   HelpText(messages::Id::HelpDemoFolder))
      ->required();
  // Kept so that --products-csv can exclude it: a command line with both is refused. The help
  // shows the field's initial value as the default.
  auto* products = command
                       ->add_option("--products", options->database.products,
                                    HelpText(messages::Id::HelpDemoProducts))
                       ->capture_default_str()
                       ->check(WholeNumberUpTo(kMostDemoProducts));
  command
      ->add_option("--products-csv", options->productsCsv,
                   HelpText(messages::Id::HelpDemoProductsCsv))
      ->check(ExistingFileNamed())
      ->type_name(HelpText(messages::Id::HelpArgFile))
      ->excludes(products);
  command
      ->add_option("--ibpt-lines", options->database.ibptLines,
                   HelpText(messages::Id::HelpDemoIbptLines))
      ->capture_default_str()
      ->check(WholeNumberUpTo(kMostDemoIbptLines));
  command->callback([options] {
    // Copied only when given, so otherwise the field keeps the value DemoOptions starts with.
    if (!options->productsCsv.empty()) options->database.productsCsv = options->productsCsv;
    try {
      demo::CreateDemoDatabase(std::filesystem::u8path(options->folder), options->database);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", update::ErrorBoxText(e.what()).c_str());
      throw CLI::RuntimeError(1);
    }
  });
}

}  // namespace cli
