#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tables {

// A failure the table layer raises for a table component; the message already carries the
// component's name: "tbCadNCM: No index currently active".
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not convert for a field: "'%s' is not a valid floating point value for field
// '%s'". No component prefix.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The platform's text for a write to a table that may only be read.
inline constexpr std::string_view kReadOnlyDataset = "Cannot modify a read-only dataset";

// Engine failures reach callers as paradox::Error (engine messages, no prefix).

}  // namespace tables
