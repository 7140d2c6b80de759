#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An IBPT file's text cut into lines, kept by whoever reads the file for as long as it reads it.
namespace ibpt {

// The lines of a file's bytes: a line ends at CR, at LF or at CR LF (one break); LF CR and CR CR
// are two breaks with an empty line between them; a NUL ends the text; a break at the very end adds
// no empty line. No encoding is detected: a byte-order mark is part of the first line. The bytes
// are held once, and each line is a view into them: a file of 200,000 short lines costs no string
// of its own per line.
class Lines {
 public:
  Lines() = default;
  explicit Lines(std::string bytes);

  // Not copied by accident: the bytes may be a file of many megabytes. Moved, the views stay
  // good: the bytes stay where they are.
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  Lines(Lines&&) noexcept = default;
  Lines& operator=(Lines&&) noexcept = default;

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Line `index`, the header being 0.
  std::string_view operator[](std::size_t index) const { return lines_[index]; }
  std::span<const std::string_view> All() const { return lines_; }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

 private:
  std::unique_ptr<const std::string> bytes_;
  std::vector<std::string_view> lines_;
};

// The number of lines Lines makes of `bytes`, without making them.
std::size_t CountLines(std::string_view bytes);

}  // namespace ibpt
