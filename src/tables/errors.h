#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "messages/message.h"
#include "paradox/errors.h"

namespace tables {

// A failure the table layer raises for a table component; the message already carries the
// component's name: "tbCadNCM: No index currently active".
class TableError : public messages::Failure {
 public:
  using messages::Failure::Failure;
};

// A text that does not convert for a field: "'%s' is not a valid floating point value for field
// '%s'". No component prefix.
class ConversionError : public messages::Failure {
 public:
  using messages::Failure::Failure;
};

// "'%s' is not a valid floating point value for field '%s'" and its integer twin.
ConversionError NotAFloat(const std::string& text, const std::string& fieldName);
ConversionError NotAnInteger(const std::string& text, const std::string& fieldName);

// A value or a record the table refuses (a key or field value the table cannot hold, a duplicate
// key): a failure of the record, not of the table, which a caller may skip past. The engine's
// message as it stands; still a paradox::RefusedError for whoever treats every refusal alike.
class ValueRefusedError : public paradox::ValueRefusedError {
 public:
  using paradox::ValueRefusedError::ValueRefusedError;
};

// Other engine failures reach callers as paradox::Error (engine messages, no prefix).

}  // namespace tables
