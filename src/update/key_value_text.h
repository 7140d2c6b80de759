#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The small text files beside the undo backups (a backup's manifest, a run's end, a restore's
// record): a title line naming the kind and its format, then one key=value line each, CRLF.
namespace update {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

std::string KeyValueText(std::string_view title, const KeyValues& lines);

// The key=value lines in their order (lines without "=" are passed over); nullopt when the first
// line is not `title`. A line may end in CRLF or LF.
std::optional<KeyValues> ParseKeyValues(std::string_view text, std::string_view title);

}  // namespace update
