#include "cli/check_command.h"
#include "cli/operator_language.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/table_command.h"
#include "paradox/check.h"
#include "text/cp1252.h"

namespace cli {

void AddCheckCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("check", HelpText(messages::Id::HelpCheck));
  auto table = std::make_shared<TableArgument>();
  AddTableArgument(*command, *table);
  command->callback([table] {
    RunTableCommand([&] {
      NoteRetailSystem(*table);
      const std::filesystem::path path(table->path);
      std::vector<std::string> notes;
      const auto problems = paradox::CheckTable(
          path.parent_path().empty() ? "." : path.parent_path(), path.filename().string(), &notes);
      // Messages may carry field and index names in Windows-1252.
      for (const auto& line : problems) std::cout << text::Cp1252ToUtf8(line) << "\n";
      // What the original engine leaves so is shown, but is no reason to call the table damaged.
      for (const auto& line : notes) std::cout << "note: " << text::Cp1252ToUtf8(line) << "\n";
      return problems.empty() ? 0 : 1;
    });
  });
}

}  // namespace cli
