#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `backups`: the undo backups of a database, newest first. `restore`: puts one back. `status`:
// the last update of a database, as the backups' records tell it.
void AddBackupCommands(CLI::App& app);

}  // namespace cli
