#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace update {

// Far beyond any real IBPT table (about 2 MB and 11,400 lines per state): a larger file is refused
// unread, and one of more lines after its header before anything changes. Both bounds keep the
// update's memory within reach of a small workstation, and a file that passes them never holds
// more codes than the NCM table can address.
inline constexpr std::uint64_t kLargestIbptFile = std::uint64_t{16} << 20;
inline constexpr std::size_t kMostIbptLines = 200000;

// The file `path`, read whole in one piece while other processes are kept from writing to it where
// the system allows it, and closed at once. Throws FileOpenError "Cannot open file "<full path>".
// <system's reason>" when it cannot be opened or read, is not a regular file (a folder, a pipe, a
// device) or exceeds kLargestIbptFile.
std::string ReadWholeFile(const std::filesystem::path& path);

// The file's full path as the messages, the log and the records name it, in Windows-1252; the
// path as given (text::PathText) when the full one holds a character the code page lacks.
std::string FullPathText(const std::filesystem::path& path);

}  // namespace update
