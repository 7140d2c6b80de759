/*
 * Decides which language the operator is addressed in and words catalogue messages in it. The
 * choice is looked up afresh at each wording: an explicitly set language first, then the
 * environment, then the platform's interface language. Texts leave as Windows-1252, except from
 * the functions that convert them to UTF-8. Help texts are worded when commands are built, so the
 * language has to be set before that.
 */
#include "cli/operator_language.h"

#include <cstdlib>
#include <string_view>

#include "cli/help_formatter.h"
#include "platform/interface_language.h"
#include "text/cp1252.h"

namespace cli {
namespace {

// Empty means that nothing was chosen and the environment decides.
std::optional<messages::Language> gChosenLanguage;

}  // namespace

std::optional<messages::Language> LanguageNamed(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    // Only ASCII letters are lowered, so the result does not depend on the C locale: "PT" is
    // accepted, "pt-BR" is not.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "pt") return messages::Language::Portuguese;
  if (lower == "en") return messages::Language::English;
  return std::nullopt;
}

void SetOperatorLanguage(std::optional<messages::Language> language) { gChosenLanguage = language; }

std::optional<messages::Language> LanguageOfArguments(int argc, const char* const* argv) {
  constexpr std::string_view kOption = "--language";
  std::optional<messages::Language> found;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--") break;
    std::optional<messages::Language> named;
    if (argument == kOption && i + 1 < argc) {
      // Steps over the value as well, so it is not itself examined as an option.
      named = LanguageNamed(argv[++i]);
    } else if (argument.starts_with(kOption) && argument.size() > kOption.size() &&
               argument[kOption.size()] == '=') {
      named = LanguageNamed(argument.substr(kOption.size() + 1));
    }
    // A value that names no language leaves an earlier one in place: "--language=en --language=xx"
    // gives English.
    if (named) found = named;
  }
  return found;
}

bool OperatorReadsPortuguese() {
  if (gChosenLanguage) return *gChosenLanguage == messages::Language::Portuguese;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view locale(value);
    // The first non-empty variable settles it, even against Portuguese: LC_ALL=C with LANG=pt_BR
    // gives English. The size test comes first so that index 2 is read only when it exists.
    return locale.starts_with("pt") && (locale.size() == 2 || locale[2] == '_' ||
                                        locale[2] == '.' || locale[2] == '@' || locale[2] == '-');
  }
  return platform::UserInterfaceIsPortuguese();
}

messages::Language OperatorLanguage() {
  return OperatorReadsPortuguese() ? messages::Language::Portuguese : messages::Language::English;
}

std::string OperatorText(const messages::Message& message) {
  return message.Worded(OperatorLanguage());
}

std::string OperatorText(messages::Id id, std::vector<std::pair<std::string, std::string>> facts) {
  return OperatorText(messages::Say(id, std::move(facts)));
}

std::string OperatorTextUtf8(messages::Id id,
                             std::vector<std::pair<std::string, std::string>> utf8Facts) {
  // Each fact stands in as a control character no text holds, replaced once the rest is UTF-8.
  std::vector<std::pair<std::string, std::string>> markers;
  for (std::size_t i = 0; i < utf8Facts.size(); ++i) {
    markers.emplace_back(utf8Facts[i].first, std::string(1, static_cast<char>(1 + i)));
  }
  std::string text = text::Cp1252ToUtf8(OperatorText(id, std::move(markers)));
  for (std::size_t i = 0; i < utf8Facts.size(); ++i) {
    const char marker = static_cast<char>(1 + i);
    // The search resumes behind the inserted fact, so its own bytes are not searched for this
    // marker: a marker at 5 replaced by 8 bytes continues at 13.
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + utf8Facts[i].second.size())) {
      text.replace(at, 1, utf8Facts[i].second);
    }
  }
  return text;
}

std::string HelpText(messages::Id id) { return text::Cp1252ToUtf8(OperatorText(id)); }

void WordHelp(CLI::App& app) {
  using messages::Id;
  app.option_defaults()->group(HelpText(Id::HelpGroupOptions));
  app.set_help_flag("-h,--help", HelpText(Id::HelpHelpFlag));
  auto formatter = std::make_shared<HelpFormatter>();
  // The first of each pair is the key under which CLI11 looks a label up, so it stays in English
  // and must match exactly.
  for (const auto& [label, id] :
       {std::pair{"Usage", Id::HelpLabelUsage}, std::pair{"OPTIONS", Id::HelpLabelOptionsWord},
        std::pair{"SUBCOMMAND", Id::HelpLabelSubcommand},
        std::pair{"Positionals", Id::HelpLabelPositionals},
        std::pair{"REQUIRED", Id::HelpLabelRequired}, std::pair{"TEXT", Id::HelpLabelText},
        std::pair{"INT", Id::HelpLabelInteger}, std::pair{"UINT", Id::HelpLabelNumber},
        std::pair{"Excludes", Id::HelpLabelExcludes}, std::pair{"Needs", Id::HelpLabelNeeds}}) {
    formatter->label(label, HelpText(id));
  }
  app.formatter(formatter);
}

std::string OperatorText(const std::exception& failure) {
  return messages::FailureText(failure, OperatorLanguage());
}

}  // namespace cli
