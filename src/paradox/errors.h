#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/errors.h"

// Engine errors. Each carries a kind and its facts (messages/message.h); what() is the engine's
// own English text, naming the table file and the reason, with no component prefix. The root, the
// file errors and the in-use errors are those of the files below the engine, which raise them.
namespace paradox {

using files::Detailed;
using files::Stated;
using files::SystemCallFailed;

using Error = files::Error;

// Folder or file missing, unreadable, or an I/O call failed.
using FileError = files::FileError;

// The bytes of a file do not form a table we can read safely (damaged, truncated, unsupported).
class FormatError : public Error {
 public:
  explicit FormatError(messages::Message message) : Error(std::move(message)) {}
  FormatError(const std::string& file, const std::string& detail)
      : Error(Detailed(messages::Id::EngineDamaged, file, detail)) {}
};

// A secondary index that no longer describes its table: it holds another number of entries than
// the table holds records, or its fields are not the table's fields at the places it names. The
// original engine refuses such a table until the index is rebuilt; the table itself is sound.
class IndexOutOfDateError : public FormatError {
 public:
  explicit IndexOutOfDateError(messages::Message message) : FormatError(std::move(message)) {}
  IndexOutOfDateError(const std::string& file, const std::string& detail)
      : FormatError(Detailed(messages::Id::EngineIndexOutOfDate, file, detail)) {}
};

// The table needs a password; nothing asks for one.
class PasswordError : public Error {
 public:
  explicit PasswordError(messages::Message message) : Error(std::move(message)) {}
  PasswordError(const std::string& file, const std::string& detail)
      : Error(Detailed(messages::Id::EnginePassword, file, detail)) {}
};

// Sole use refused, or the table is in sole use elsewhere.
using TableInUseError = files::InUseError;

// An open that keeps other writers out met another program's open for writing (Windows share
// modes): the program that holds the file must close it first.
using OpenForWritingElsewhereError = files::OpenForWritingElsewhereError;

// Another process holds the record.
class RecordLockedError : public Error {
 public:
  explicit RecordLockedError(messages::Message message) : Error(std::move(message)) {}
  RecordLockedError(const std::string& file, const std::string& detail)
      : Error(Detailed(messages::Id::EngineRecordLocked, file, detail)) {}
};

// A write the engine will not do because it could leave the table or an index wrong
// (key or indexed field changed, duplicate key, text key under an unsupported sort order,
// text the table's code page cannot hold, value out of range, table opened read-only).
class RefusedError : public Error {
 public:
  explicit RefusedError(messages::Message message) : Error(std::move(message)) {}
  RefusedError(const std::string& file, const std::string& detail)
      : Error(Detailed(messages::Id::EngineRefused, file, detail)) {}
};

// A refusal that belongs to the record being written, not to the table: a value its field cannot
// hold, a key that repeats one already stored or that cannot be placed in the index's order. The
// table itself is sound and the next record may well be stored; every other RefusedError means the
// table cannot be written at all.
class ValueRefusedError : public RefusedError {
 public:
  explicit ValueRefusedError(messages::Message message) : RefusedError(std::move(message)) {}
  ValueRefusedError(const std::string& file, const std::string& detail)
      : RefusedError(Detailed(messages::Id::EngineValueRefused, file, detail)) {}
};

// A store that would need more of the file than the format can address: a block number an index
// entry cannot hold, more blocks than the header counts, more records than it counts. Refused
// before anything is written; the table is sound and readable, but full: no record that needs a
// new block can be stored until it is emptied.
class TableFullError : public RefusedError {
 public:
  explicit TableFullError(messages::Message message) : RefusedError(std::move(message)) {}
  TableFullError(const std::string& file, const std::string& detail)
      : RefusedError(Detailed(messages::Id::EngineTableFull, file, detail)) {}
};

}  // namespace paradox
