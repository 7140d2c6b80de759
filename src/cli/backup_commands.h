#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `backups`: the undo backups of a database, newest first. `restore`: puts one back.
void AddBackupCommands(CLI::App& app);

}  // namespace cli
