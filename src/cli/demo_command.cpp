#include "cli/demo_command.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cli/console_lists.h"
#include "demo/database.h"
#include "update/error_text.h"

namespace cli {
namespace {

struct DemoCommandOptions {
  std::string folder;
  std::string productsCsv;
  demo::DemoOptions database;
};

}  // namespace

void AddDemoCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "demo", "Create a demo Vistrano database (CADNCM.DB, CADPRO.DB) and a sample IBPT table "
              "(ibpt-demo.csv) in DIR");
  auto options = std::make_shared<DemoCommandOptions>();
  command->add_option("DIR", options->folder, "Folder to create them in (created when missing)")
      ->required();
  auto* products = command
      ->add_option("--products", options->database.products, "Number of generated products")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--products-csv", options->productsCsv,
                   "Take exactly the products of this CSV file (UTF-8, comma-separated, a header "
                   "row naming CADPRO.DB fields, '.' as decimal point)")
      ->check(CLI::ExistingFile)
      ->excludes(products);
  command
      ->add_option("--ibpt-lines", options->database.ibptLines,
                   "Lines of the sample IBPT table after its header")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  command->callback([options] {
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
