/*
 * Decides whether a text could have come from the message catalogue in a given language. Templates
 * become regular expressions in which a braced fact matches anything, and a text fits when it
 * matches one, with or without its closing full stop or a leading name. Texts that begin with one
 * of the original texts pass first, whatever the language.
 */
#include "support/catalogue_texts.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

namespace {

// Looks for a letter outside braces. A template such as "{a}: {b}" has none and would fit any text
// with a colon and a space in it, so Patterns leaves it out.
bool HasWords(std::string_view text) {
  std::string words;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '{') {
      at = text.find('}', at);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(text[at])) != 0) return true;
  }
  return false;
}

// The template as a whole-text pattern: every fact stands for any text, line breaks included.
std::regex PatternOf(std::string_view text) {
  std::string pattern;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '{') {
      const std::size_t close = text.find('}', at);
      if (close != std::string_view::npos) {
        pattern += "[\\s\\S]*";
        at = close;
        continue;
      }
    }
    // Escapes what has a meaning in a regular expression: "Save {x}?" becomes Save [\s\S]*\?. A
    // brace that is never closed also arrives here and stands for itself.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return std::regex(pattern);
}

const std::vector<std::regex>& Patterns(messages::Language language) {
  static const auto build = [](messages::Language which) {
    std::vector<std::regex> patterns;
    for (const messages::Entry& entry : messages::Catalogue()) {
      const std::string_view text =
          which == messages::Language::Portuguese ? entry.portuguese : entry.english;
      if (HasWords(text)) patterns.push_back(PatternOf(text));
    }
    return patterns;
  };
  // Both lists are compiled once, on the first call, since building the expressions is costly.
  static const std::vector<std::regex> english = build(messages::Language::English);
  static const std::vector<std::regex> portuguese = build(messages::Language::Portuguese);
  return language == messages::Language::Portuguese ? portuguese : english;
}

}  // namespace

bool IsOriginalText(const std::string& text) {
  const auto originals = messages::OriginalTexts();
  return std::any_of(originals.begin(), originals.end(),
                     [&](std::string_view original) { return text.starts_with(original); });
}

bool FitsCatalogue(const std::string& text, messages::Language language) {
  if (IsOriginalText(text)) return true;
  // The error box adds a full stop where the text ends in a letter or digit.
  std::string bare = text;
  if (!bare.empty() && bare.back() == '.') bare.pop_back();
  const auto& patterns = Patterns(language);
  if (std::any_of(patterns.begin(), patterns.end(), [&](const std::regex& pattern) {
        return std::regex_match(text, pattern) || std::regex_match(bare, pattern);
      })) {
    return true;
  }
  // A table component's name or a file's may stand before a message: "tbCadNCM: ...".
  const std::size_t colon = text.find(": ");
  // Each round drops at least three characters, so the recursion ends; a text that starts with the
  // colon has no name to drop and is refused.
  return colon != std::string::npos && colon > 0 && FitsCatalogue(text.substr(colon + 2), language);
}
