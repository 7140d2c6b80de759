#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "paradox/errors.h"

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

// A value or a record the table refuses (a key or field value the table cannot hold, a duplicate
// key): a failure of the record, not of the table, which a caller may skip past. The engine's
// message as it stands; still a paradox::RefusedError for whoever treats every refusal alike.
class ValueRefusedError : public paradox::ValueRefusedError {
 public:
  using paradox::ValueRefusedError::ValueRefusedError;
};

// Other engine failures reach callers as paradox::Error (engine messages, no prefix).

}  // namespace tables
