#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli info TABLE`: level, block size, records, code page, sort order, key, fields and
// secondary indexes of one table.
void AddInfoCommand(CLI::App& app);

}  // namespace cli
