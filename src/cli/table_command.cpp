/*
 * Gives table commands a shared argument, a warning about the retail system and a common way to
 * run and fail.
 */
#include "cli/table_command.h"
#include "cli/operator_language.h"
#include "text/cp1252.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "cli/console_lists.h"
#include "update/retail_refusal.h"

namespace cli {

void AddTableArgument(CLI::App& command, TableArgument& table) {
  command
      .add_option(HelpText(messages::Id::HelpArgTable), table.path,
                  HelpText(messages::Id::HelpTable))
      ->required();
}

void NoteRetailSystem(const TableArgument& table) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const std::filesystem::path folder = std::filesystem::path(table.path).parent_path();
  if (const auto note =
          update::RetailSystemNote(folder.empty() ? "." : folder, OperatorLanguage())) {
    std::cout.flush();
    WriteLine(stderr, *note);
  }
}

void RunTableCommand(const std::function<int()>& body) {
  int code = 1;
  try {
    code = body();
  } catch (const std::exception& e) {
    std::cout.flush();
    if (OperatorReadsPortuguese()) {
      std::cerr << text::Cp1252ToUtf8(OperatorText(e)) << "\n";
    } else {
      std::cerr << e.what() << "\n";
    }
    code = 1;
  }
  std::cout.flush();
  // Thrown outside the try block, since the handler above would otherwise catch it and print it as
  // a failure.
  if (code != 0) throw CLI::RuntimeError(code);
}

}  // namespace cli
