// Writes docs/messages.md, the table of every operator-facing message in both languages, from the
// catalogue; the test messages_doc_is_current keeps the committed file equal to what this writes.
#include <cstdio>
#include <string>
#include <string_view>

#include "messages/catalogue.h"
#include "text/cp1252.h"

namespace {

std::string Cell(std::string_view cp1252) {
  std::string out;
  for (const char c : text::Cp1252ToUtf8(cp1252)) {
    if (c == '\n') {
      out += "<br>";
    } else if (c == '|') {
      out += "\\|";
    } else {
      out += c;
    }
  }
  return out.empty() ? "&nbsp;" : out;
}

}  // namespace

int main() {
  std::string out =
      "# The operator's messages\n\n"
      "Every text the program shows the operator, in English (the command line under any other "
      "than a\n"
      "Portuguese locale) and in Portuguese (the window always; the command line under a "
      "Portuguese\n"
      "locale). `{name}` stands for a fact of the message: a table, file or folder as named, a "
      "count, a\n"
      "line number, the system's reason, or another message worded in the same language. "
      "`{name|bare}`\n"
      "is that fact without its closing full stop. Where the English is only facts (`{file}: "
      "{detail}`)\n"
      "it is the engine's own technical text, which the Portuguese replaces by the cause in plain "
      "words.\n\n"
      "The window also shows a few texts exactly as the original system does, in no other "
      "language:\n";
  for (const std::string_view text : messages::OriginalTexts()) out += "`" + Cell(text) + "`, ";
  out.resize(out.size() - 2);
  out +=
      "; and the log lines (\"OK ...\", \"RESTAURADO ...\").\n\n"
      "Generated from src/messages/catalogue_*.def by tests/messages/messages_doc.cpp; do not edit "
      "by hand.\n";
  std::string_view area;
  for (const messages::Entry& entry : messages::Catalogue()) {
    if (entry.area != area) {
      area = entry.area;
      out += "\n## " + std::string(area) +
             "\n\n| Kind | English | Portugu\xC3\xAAs |\n| --- | --- | --- |\n";
    }
    out += "| " + std::string(entry.name) + " | " + Cell(entry.english) + " | " +
           Cell(entry.portuguese) + " |\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
