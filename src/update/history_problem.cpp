/*
 * Chooses the message for a record that cannot be used. When its text is at hand, the first line
 * is compared with the expected title, and only a higher format number of the same kind counts as
 * newer; a reason already known is wrapped as it is.
 */
#include "update/history_problem.h"

#include <charconv>
#include <string>
#include <utility>

#include "update/text.h"

namespace update {
namespace {

messages::Fact FileFact(const std::filesystem::path& file) {
  return messages::Text("file", PathText(file));
}

// The format number ending `line` when it names the same kind as `title`; 0 otherwise.
int FormatOf(std::string_view line, std::string_view title) {
  constexpr std::string_view kFormat = ", format ";
  const std::size_t at = title.rfind(kFormat);
  if (at == std::string_view::npos) return 0;
  // For "Pelmarin undo backup, format 1" the kind is everything up to the number, so a line ending
  // in "format 2" matches and gives 2.
  const std::string_view kind = title.substr(0, at + kFormat.size());
  if (line.substr(0, kind.size()) != kind) return 0;
  int number = 0;
  const std::string_view digits = line.substr(kind.size());
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The digits must reach the end of the line: "2x" gives 0, as does a number too large for int.
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return 0;
  return number;
}

}  // namespace

messages::Message RecordProblem(const std::filesystem::path& file, std::string_view text,
                                std::string_view title) {
  // Without a line break, find gives npos and the whole text is the first line.
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const int theirs = FormatOf(first, title);
  // The title compared with itself yields its own format number.
  const int ours = FormatOf(title, title);
  if (theirs > ours) {
    return messages::Message(messages::Id::UpdateHistoryRecordNewer,
                             {FileFact(file), messages::Number("format", theirs)});
  }
  return messages::Message(messages::Id::UpdateHistoryRecordNotOurs, {FileFact(file)});
}

messages::Message RecordProblem(const std::filesystem::path& file, messages::Message why) {
  return messages::Message(messages::Id::UpdateHistoryRecordUnusable,
                           {FileFact(file), messages::Wrapped("reason", std::move(why))});
}

}  // namespace update
