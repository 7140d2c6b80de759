#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "messages/message.h"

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

// The engine's failures as the table layer passes them on, translated once at its door (every
// call of a table or field component, TranslateEngineFailure): the engine's message as it stands,
// no component prefix, and a type that says what the caller may do about it. Nothing above this
// layer sees an engine type.
class EngineError : public messages::Failure {
 public:
  using messages::Failure::Failure;
};

// A file of the table could not be opened, read or written: a change under way may stand in
// part (its log completes it at the table's next change).
class FileFailedError : public EngineError {
 public:
  using EngineError::EngineError;
};

// The bytes of a file of the table do not form a table that can be read safely.
class DamagedError : public EngineError {
 public:
  using EngineError::EngineError;
};

// A secondary index that no longer describes its table; the table itself is sound.
class IndexOutOfDateError : public DamagedError {
 public:
  using DamagedError::DamagedError;
};

// Sole use refused, or the table held elsewhere in a way that refuses this use of it.
class InUseError : public EngineError {
 public:
  using EngineError::EngineError;
};

// An open that keeps other writers out met another program's open for writing: the program that
// holds the file must close it first.
class WritingElsewhereError : public InUseError {
 public:
  using InUseError::InUseError;
};

// Another process holds the record.
class RecordLockedError : public EngineError {
 public:
  using EngineError::EngineError;
};

// A write the engine will not do because it could leave the table or an index wrong; nothing of
// it was written.
class RefusedError : public EngineError {
 public:
  using EngineError::EngineError;
};

// A value or a record the table refuses (a key or field value the table cannot hold, a duplicate
// key): a failure of the record, not of the table, which a caller may skip past.
class ValueRefusedError : public RefusedError {
 public:
  using RefusedError::RefusedError;
};

// Throws the table layer's error for the exception being handled when it is the engine's, else
// rethrows it as it stands. Called from a catch clause alone.
[[noreturn]] void TranslateEngineFailure();

// Runs `op`, every engine failure leaving it as the table layer's error.
template <typename Op>
decltype(auto) Translated(Op&& op) {
  try {
    return op();
  } catch (...) {
    TranslateEngineFailure();
  }
}

}  // namespace tables
