#include "ibpt/lines.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace ibpt {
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

// Calls `line` with each line of `bytes`, in order.
template <typename Visit>
void EachLine(std::string_view bytes, Visit line) {
  bytes = BeforeNul(bytes);
  LineBreaks breaks(bytes);
  std::size_t start = 0;
  for (auto [at, length] = breaks.Next(0); at != LineBreaks::kNone;
       std::tie(at, length) = breaks.Next(start)) {
    line(bytes.substr(start, at - start));
    start = at + length;
  }
  // A last line without a break of its own.
  if (start < bytes.size()) line(bytes.substr(start));
}

}  // namespace

Lines::Lines(std::string bytes) : bytes_(std::make_unique<const std::string>(std::move(bytes))) {
  lines_.reserve(CountLines(*bytes_));
  EachLine(*bytes_, [this](std::string_view line) { lines_.push_back(line); });
}

std::size_t CountLines(std::string_view bytes) {
  std::size_t count = 0;
  EachLine(bytes, [&count](std::string_view) { ++count; });
  return count;
}

}  // namespace ibpt
