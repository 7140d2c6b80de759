/*
 * Words the option part of the help and checks argument values, with refusals in the operator's
 * language. Each validator returns an empty string to accept a value and the message to show
 * otherwise, worded only when the check fails.
 */
#include "cli/help_formatter.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "cli/operator_language.h"

namespace cli {

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  // A text set on the option replaces everything below, including the needs and excludes.
  if (!option->get_option_text().empty()) return " " + option->get_option_text();
  std::ostringstream out;
  // A flag has type size 0 and takes no value, so it shows no type or default.
  if (option->get_type_size() != 0) {
    std::string type = option->get_type_name();
    // CLI11 appends check names after a colon: "TEXT:FILE" becomes "TEXT", and a type without a
    // colon is kept whole.
    type = type.substr(0, type.find(':'));
    // A positional's own name already says what it is (ARQUIVO, PASTA).
    if (!type.empty() && option->nonpositional()) out << " " << get_label(type);
    if (!option->get_default_str().empty()) out << "=" << option->get_default_str();
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) {
      out << " ...";
    } else if (option->get_expected_min() > 1) {
      out << " x " << option->get_expected();
    }
    if (option->get_required()) out << " " << get_label("REQUIRED");
  }
  if (!option->get_needs().empty()) {
    out << " (" << get_label("Needs");
    for (const CLI::Option* other : option->get_needs()) out << " " << other->get_name();
    out << ")";
  }
  if (!option->get_excludes().empty()) {
    out << " (" << get_label("Excludes");
    for (const CLI::Option* other : option->get_excludes()) out << " " << other->get_name();
    out << ")";
  }
  return out.str();
}

CLI::Validator WholeNumberUpTo(long long most) {
  // The empty description keeps the check from adding anything to the type in the help.
  return CLI::Validator(
      [most](std::string& text) -> std::string {
        long long value = -1;
        std::size_t used = 0;
        try {
          value = std::stoll(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        // stoll stops at the first character it cannot use: "12abc" gives 12 with 2 of 5
        // characters used, and is refused. A number too large for long long throws, which leaves 0
        // used and fails the same comparison.
        if (used != text.size() || text.empty() || value < 0 || value > most) {
          return OperatorTextUtf8(messages::Id::CliNotAWholeNumber,
                                  {{"value", text}, {"most", std::to_string(most)}});
        }
        return {};
      },
      "", "");
}

CLI::Validator LanguageNamedCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (LanguageNamed(text)) return {};
        return OperatorTextUtf8(messages::Id::CliNotALanguage, {{"value", text}});
      },
      "", "");
}

CLI::Validator ExistingFileNamed() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::error_code error;
        // A folder is refused as well, and a path that cannot be examined counts as missing rather
        // than throwing.
        if (std::filesystem::is_regular_file(std::filesystem::u8path(text), error)) return {};
        return OperatorTextUtf8(messages::Id::CliNoSuchFile, {{"name", text}});
      },
      "", "");
}

}  // namespace cli
