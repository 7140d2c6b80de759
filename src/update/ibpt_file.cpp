#include "update/ibpt_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "files/whole_file.h"
#include "text/cp1252.h"
#include "text/path_text.h"
#include "update/error_text.h"
#include "update/errors.h"

namespace update {

namespace {

// Where the lines of `bytes` break ("\r\n", "\r" or "\n"), found with the library's byte search:
// a loop over every byte of a published table (over a million of them) cost a millisecond a pass.
class LineBreaks {
 public:
  static constexpr std::size_t kNone = std::string_view::npos;

  explicit LineBreaks(std::string_view bytes)
      : bytes_(bytes), cr_(Find('\r', 0)), lf_(Find('\n', 0)) {}

  // The first break at or after `from` (kNone when there is none) and its length.
  std::pair<std::size_t, std::size_t> Next(std::size_t from) {
    if (cr_ < from) cr_ = Find('\r', from);
    if (lf_ < from) lf_ = Find('\n', from);
    const std::size_t at = std::min(cr_, lf_);
    if (at == kNone) return {kNone, 0};
    const bool pair = at == cr_ && at + 1 < bytes_.size() && bytes_[at + 1] == '\n';
    return {at, pair ? 2 : 1};
  }

 private:
  std::size_t Find(char c, std::size_t from) const {
    if (from >= bytes_.size()) return kNone;
    const void* found = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
    return found == nullptr
               ? kNone
               : static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
  }

  std::string_view bytes_;
  std::size_t cr_;
  std::size_t lf_;
};

// The bytes before the first NUL: nothing after one is read as text.
std::string_view BeforeNul(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view bytes) {
  bytes = BeforeNul(bytes);
  std::vector<std::string> lines;
  LineBreaks breaks(bytes);
  std::size_t start = 0;
  for (auto [at, length] = breaks.Next(0); at != LineBreaks::kNone;
       std::tie(at, length) = breaks.Next(start)) {
    lines.emplace_back(bytes.substr(start, at - start));
    start = at + length;
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

std::size_t CountLines(std::string_view bytes) {
  bytes = BeforeNul(bytes);
  LineBreaks breaks(bytes);
  std::size_t count = 0;
  std::size_t start = 0;
  for (auto [at, length] = breaks.Next(0); at != LineBreaks::kNone;
       std::tie(at, length) = breaks.Next(start)) {
    ++count;
    start = at + length;
  }
  // A last line without a break of its own.
  return count + (start < bytes.size() ? 1 : 0);
}

std::string FullPathText(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  // A full path the code page cannot hold is named as it was given.
  if (!error) {
    if (auto cp1252 = text::Utf8ToCp1252(text::Utf8Path(full.lexically_normal()))) return *cp1252;
  }
  return text::PathText(path);
}

namespace {

[[noreturn]] void ThrowCannotOpen(const std::filesystem::path& fileName, messages::Message reason) {
  throw FileOpenError(messages::Message(messages::Id::UpdateCannotOpenFile,
                                        {messages::Text("file", FullPathText(fileName)),
                                         messages::Wrapped("reason", std::move(reason))}));
}

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& fileName) {
  try {
    return files::ReadWholeFile(fileName, kLargestIbptFile);
  } catch (const files::WholeFileError& e) {
    switch (e.kind()) {
      case files::WholeFileError::Kind::NotRegular:
        ThrowCannotOpen(fileName, messages::Message(messages::Id::WholeFileNotRegular));
      case files::WholeFileError::Kind::TooLarge:
        ThrowCannotOpen(fileName, messages::Message(messages::Id::UpdateIbptFileTooLarge));
      case files::WholeFileError::Kind::System:
        break;
    }
    ThrowCannotOpen(fileName, e.Wording());
  }
}

}  // namespace update
