#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli update [--database DIR] FILE`: one whole update, as the window's file field runs
// it, with the log on stdout and the progress, summary and errors on stderr.
void AddUpdateCommand(CLI::App& app);

}  // namespace cli
