/*
 * Picks one table file for a state out of a folder. File names only select the candidates; each
 * candidate is then read and its inner version compared with the best so far. Files that lose or
 * cannot be read are listed in the result, so the caller can account for each candidate.
 */
#include "update/newest_table.h"

#include <algorithm>
#include <compare>
#include <optional>
#include <system_error>

#include "files/whole_file.h"
#include "ibpt/lines.h"
#include "text/cp1252.h"
#include "update/errors.h"
#include "update/ibpt_file.h"
#include "update/table_guard.h"
#include "update/text.h"

namespace update {
NewestTable FindNewestTable(const std::filesystem::path& folder, std::string_view state) {
  std::vector<std::filesystem::path> named;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    throw FileOpenError(messages::Message(
        messages::Id::UpdateCannotListFolder,
        {messages::Text("folder", PathText(folder)),
         messages::Text("reason", text::Utf8ToCp1252(error.message()).value_or(""))}));
  }
  for (const std::filesystem::directory_entry& entry : entries) {
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) continue;
    if (StateFromFileName(Utf8Path(entry.path().filename())) == state)
      named.push_back(entry.path());
  }
  // A directory is listed in no fixed order. Sorting first, together with the strict "greater"
  // below, gives equal versions to the first name.
  std::sort(named.begin(), named.end());

  NewestTable newest;
  bool found = false;
  for (const std::filesystem::path& file : named) {
    TableFacts facts;
    try {
      facts = ReadTableFacts(ibpt::Lines(files::ReadWholeFile(file, kLargestIbptFile)),
                             Utf8Path(file.filename()));
    } catch (const files::WholeFileError&) {
      // One unreadable file does not end the search; the others may still hold a table.
      newest.unreadable.push_back(file);
      continue;
    }
    const auto order =
        found ? CompareTableVersions(facts.version, newest.facts.version) : std::nullopt;
    // The first file with a version is taken without comparison. After that, versions that do not
    // order against each other leave the current choice standing.
    const bool newer =
        !facts.version.empty() && (!found || (order && *order == std::strong_ordering::greater));
    if (!newer) {
      newest.passedOver.push_back(file);
      continue;
    }
    // The file chosen until now must be recorded before the next line overwrites it.
    if (found) newest.passedOver.push_back(newest.file);
    newest.file = file;
    newest.facts = std::move(facts);
    found = true;
  }
  if (!found) {
    throw NoTableOfStateError(messages::Message(
        messages::Id::UpdateNoTableOfState,
        {messages::Text("folder", PathText(folder)), messages::Text("state", std::string(state)),
         messages::Number("named", static_cast<long long>(named.size()))}));
  }
  return newest;
}

}  // namespace update
