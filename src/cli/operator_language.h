#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "messages/message.h"

// The command line speaks the operator's language: Portuguese under a Portuguese locale or a
// Portuguese Windows, English otherwise, unless --language settles it. Every text comes from the
// catalogue (Windows-1252).
namespace cli {

// The language --language names ("pt" or "en", letter case ignored); none for any other text.
std::optional<messages::Language> LanguageNamed(std::string_view name);

// Settles the language for the rest of the run (--language); none goes back to the environment's.
void SetOperatorLanguage(std::optional<messages::Language> language);

// The value of the last --language among the arguments (also as --language=pt) that names a
// language, read before the commands are made: every help text is worded as they are. Stops at
// "--".
std::optional<messages::Language> LanguageOfArguments(int argc, const char* const* argv);

// True when --language said Portuguese; else when the locale the messages follow (LC_ALL, else
// LC_MESSAGES, else LANG: the first one set) is a Portuguese one ("pt", "pt_BR.UTF-8"); else, with
// none of them set (as on Windows), when the user's interface language is Portuguese.
bool OperatorReadsPortuguese();
messages::Language OperatorLanguage();

// The message worded in the operator's language.
std::string OperatorText(const messages::Message& message);
std::string OperatorText(messages::Id id,
                         std::vector<std::pair<std::string, std::string>> facts = {});

// The message in the operator's language as UTF-8, its facts given in UTF-8 (paths and names as
// the command line received or the system gives them, which Windows-1252 may not hold).
std::string OperatorTextUtf8(messages::Id id,
                             std::vector<std::pair<std::string, std::string>> utf8Facts);

// A text of the help (--help) in the operator's language, UTF-8 as CLI11 prints it.
std::string HelpText(messages::Id id);

// Words the help's own labels, headings and flags in the operator's language; for `app` before
// any option or subcommand is added, which take them over.
void WordHelp(CLI::App& app);

// A failure's text in the operator's language.
std::string OperatorText(const std::exception& failure);

}  // namespace cli
