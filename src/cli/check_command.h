#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli check TABLE`: validates the whole table family and prints each problem; exit
// code 0 when clean, 1 otherwise.
void AddCheckCommand(CLI::App& app);

}  // namespace cli
