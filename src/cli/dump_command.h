#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli dump TABLE [--index NAME]`: every record as CSV (RFC 4180, UTF-8) on stdout, in
// the table's stored order or in the order of a secondary index.
void AddDumpCommand(CLI::App& app);

}  // namespace cli
