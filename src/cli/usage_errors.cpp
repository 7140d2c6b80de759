#include "cli/usage_errors.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/operator_language.h"

namespace cli {
namespace {

// The options the top level takes a value for: its next argument is no command.
bool TakesValue(std::string_view argument) { return argument == "--language"; }

// The command the arguments name, or null.
const CLI::App* CommandOf(const CLI::App& app, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (TakesValue(argument)) {
      ++i;
      continue;
    }
    if (argument.starts_with("-")) continue;
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == argument) return command;
    }
    return nullptr;
  }
  return nullptr;
}

std::string CommandList(const CLI::App& app) {
  std::string list;
  for (const CLI::App* command : app.get_subcommands({})) {
    list += (list.empty() ? "" : ", ") + command->get_name();
  }
  return list;
}

// Every name of an option of `command` (a positional's name; each of an option's long and short
// names) that `text` holds, in the order the text gives them. A name inside a longer one
// ("--products" in "--products-csv") does not count.
std::vector<std::string> NamesIn(const CLI::App& command, std::string_view text) {
  const auto isNamePart = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const CLI::Option* option : command.get_options()) {
    std::vector<std::string> names = option->get_lnames();
    for (std::string& name : names) name = "--" + name;
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    if (!option->get_name(true, false).empty() && option->get_lnames().empty() &&
        option->get_snames().empty()) {
      names.push_back(option->get_name(true, false));
    }
    for (const std::string& name : names) {
      for (std::size_t at = text.find(name); at != std::string_view::npos;
           at = text.find(name, at + 1)) {
        const bool startsWord = at == 0 || !isNamePart(text[at - 1]);
        const std::size_t end = at + name.size();
        const bool endsWord = end == text.size() || !isNamePart(text[end]);
        if (startsWord && endsWord) {
          found.emplace_back(at, name);
          break;
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [at, name] : found) names.push_back(std::move(name));
  return names;
}

// The text after the last ": " of CLI11's message: the arguments it names.
std::string AfterColon(std::string_view text) {
  const std::size_t colon = text.rfind(": ");
  return std::string(colon == std::string_view::npos ? text : text.substr(colon + 2));
}

// The text after the first `mark` of CLI11's message; all of it without one.
std::string After(std::string_view text, std::string_view mark) {
  const std::size_t at = text.find(mark);
  return std::string(at == std::string_view::npos ? text : text.substr(at + mark.size()));
}

}  // namespace

std::optional<std::string> UnknownCommandText(const CLI::App& app, int argc,
                                              const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--") return std::nullopt;
    if (TakesValue(argument)) {
      ++i;
      continue;
    }
    if (argument.starts_with("-")) {
      // An option the program does not know, before any command: CLI11 would only miss the command.
      const std::string option(argument.substr(0, argument.find('=')));
      bool known = false;
      for (const CLI::Option* own : app.get_options()) known = known || own->check_name(option);
      if (!known) {
        return OperatorTextUtf8(messages::Id::CliUnknownArgument,
                                {{"arguments", option}, {"command", "pelmarin-cli"}});
      }
      continue;
    }
    if (CommandOf(app, argc, argv) != nullptr) return std::nullopt;
    return OperatorTextUtf8(messages::Id::CliUnknownCommand,
                            {{"command", std::string(argument)}, {"commands", CommandList(app)}});
  }
  return std::nullopt;
}

std::string UsageErrorText(const CLI::App& app, const CLI::ParseError& error, int argc,
                           const char* const* argv) {
  using messages::Id;
  const CLI::App* command = CommandOf(app, argc, argv);
  const std::string name = command != nullptr ? command->get_name() : std::string("pelmarin-cli");
  const std::string what = error.what();
  std::vector<std::string> names = NamesIn(command != nullptr ? *command : app, what);
  // The program's own options hold for every command.
  if (names.empty() && command != nullptr) names = NamesIn(app, what);
  const std::string first = names.empty() ? std::string() : names.front();
  // "pelmarin-cli update --help", or the program's own help.
  const std::string help = command == nullptr ? std::string("--help") : name + " --help";
  std::string text;
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    text = command == nullptr || first.empty()
               ? OperatorTextUtf8(Id::CliMissingCommand, {{"commands", CommandList(app)}})
               : OperatorTextUtf8(Id::CliMissingArgument, {{"name", first}, {"command", name}});
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    text = OperatorTextUtf8(Id::CliUnknownArgument,
                            {{"arguments", AfterColon(what)}, {"command", name}});
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !first.empty()) {
    text = OperatorTextUtf8(Id::CliOptionNeedsValue, {{"option", first}, {"command", name}});
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr && names.size() >= 2) {
    text = OperatorTextUtf8(Id::CliOptionsExclude,
                            {{"option", names[0]}, {"other", names[1]}, {"command", name}});
  } else if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr && names.size() >= 2) {
    text = OperatorTextUtf8(Id::CliOptionNeedsOther,
                            {{"option", names[0]}, {"other", names[1]}, {"command", name}});
  } else if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && !first.empty()) {
    // The check's own text is the operator's already: "--products: ...".
    text = OperatorTextUtf8(
        Id::CliInvalidValue,
        {{"option", first}, {"command", name}, {"reason", After(what, first + ": ")}});
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr && !first.empty()) {
    const std::size_t equals = what.find(" = ");
    text = OperatorTextUtf8(
        Id::CliNotConverted,
        {{"option", first},
         {"command", name},
         {"value", equals == std::string::npos ? std::string() : what.substr(equals + 3)}});
  } else {
    // A mistake no text of ours words: CLI11's own, which names what it saw.
    text = OperatorTextUtf8(Id::CliWrongUsage, {{"detail", what}, {"command", name}});
  }
  return text + "\n" + OperatorTextUtf8(Id::CliSeeHelp, {{"help", help}});
}

}  // namespace cli
