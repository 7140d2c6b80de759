#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// `pelmarin-cli ncm [--database DIR] [--backup-dir DIR] [--products] QUERY`: looks a code, the
// start of one, or words of a product's description up: for each code its CADNCM rates, what the
// applied IBPT table says it is, and its products (counted; listed with --products, those whose
// rates are not CADNCM's marked). Reads only. Exit code 1 when nothing matches.
void AddNcmCommand(CLI::App& app);

}  // namespace cli
