#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli update [--database DIR] [--dry-run] [--accept-expired] [--json F] [--report F]
// [--pdf F] FILE`: one whole update (or a dry run of one), as the window's file field runs it, with
// the log on stdout and the progress, summary and errors on stderr.
void AddUpdateCommand(CLI::App& app);

}  // namespace cli
