/*
 * Stateless byte scans of the field's text: the first element is split off, then checked, cut to
 * its folder or quoted for display.
 */
#include "app/file_name_rules.h"

namespace app {
namespace {

// Without the cast, UTF-8 bytes above 127 would be negative where char is signed and pass as
// blanks.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == ':';
#else
  return c == '\\' || c == ':' || c == '/';
#endif
}

}  // namespace

std::string FirstCommandLineElement(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlankChar(text[i])) ++i;
  std::string element;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Quotes may open mid-element: a"b c"d gives ab cd, and an unclosed one takes in the rest of
      // the text.
      quoted = !quoted;
    } else if (IsBlankChar(c) && !quoted) {
      break;
    } else {
      element.push_back(c);
    }
  }
  return element;
}

bool IsValidFileName(std::string_view name) {
  return !name.empty() && name.find_first_of("<>\"[]|") == std::string_view::npos;
}

std::string FolderPart(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    // Counting from size() keeps i one past the character tested, so C:\a\b.csv yields C:\a\.
    if (IsSeparator(name[i - 1])) return std::string(name.substr(0, i));
  }
  return {};
}

bool EndsWithSeparator(std::string_view name) { return !name.empty() && IsSeparator(name.back()); }

std::string QuotedWhenItHoldsABlank(std::string_view name) {
  if (name.find(' ') != std::string_view::npos && (name.empty() || name.front() != '"')) {
    return "\"" + std::string(name) + "\"";
  }
  return std::string(name);
}

}  // namespace app
