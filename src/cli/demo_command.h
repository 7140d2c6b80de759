#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli demo DIR [--products N] [--products-csv FILE] [--ibpt-lines M]`: a small Vistrano
// database and a sample IBPT table to try the update on.
void AddDemoCommand(CLI::App& app);

}  // namespace cli
