#pragma once

#include <stdexcept>
#include <string>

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

// Engine failures reach callers as paradox::Error (engine messages, no prefix).

}  // namespace tables
