#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

// Shared by the commands that inspect one table: TABLE is a path to its .DB (letter case of the
// name ignored), and an engine error is printed on stderr with exit code 1.
namespace cli {

struct TableArgument {
  std::string path;
};

// Adds the TABLE positional to `command`.
void AddTableArgument(CLI::App& command, TableArgument& table);

// Says on stderr when the retail system seems to be using the table's folder: reading goes on,
// but what is read may be changing meanwhile.
void NoteRetailSystem(const TableArgument& table);

// Runs `body`, which returns the exit code; any exception is printed on stderr and gives 1.
// Throws CLI::RuntimeError for a non-zero code, the way CLI11 ends a run.
void RunTableCommand(const std::function<int()>& body);

}  // namespace cli
