#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

// What the operator did wrong on the command line, in the operator's language, naming the command
// and the option or argument at fault; all of it exits 2.
namespace cli {

// The first argument that stands where a command goes and names none ("pelmarin-cli frobnicate"),
// or an option before the command that the program does not know, as the text to print; none
// when the arguments begin with a command, or hold known options only. CLI11 alone would say a
// command is missing.
std::optional<std::string> UnknownCommandText(const CLI::App& app, int argc,
                                              const char* const* argv);

// The text of CLI11's usage error `error` (UTF-8), raised while parsing `argv` for `app`, then on a
// line of its own the help to run.
std::string UsageErrorText(const CLI::App& app, const CLI::ParseError& error, int argc,
                           const char* const* argv);

}  // namespace cli
