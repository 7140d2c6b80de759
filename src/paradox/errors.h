#pragma once

#include <stdexcept>
#include <string>

#include "files/errors.h"

// Engine errors. what() is the engine's own message, shown to the operator as it stands:
// English, naming the table file and the reason, with no component prefix. The root, the file
// errors and the in-use errors are those of the files below the engine, which raise them.
namespace paradox {

using Error = files::Error;

// Folder or file missing, unreadable, or an I/O call failed.
using FileError = files::FileError;

// The bytes of a file do not form a table we can read safely (damaged, truncated, unsupported).
class FormatError : public Error {
 public:
  using Error::Error;
};

// A secondary index that no longer describes its table: it holds another number of entries than
// the table holds records, or its fields are not the table's fields at the places it names. The
// original engine refuses such a table until the index is rebuilt; the table itself is sound.
class IndexOutOfDateError : public FormatError {
 public:
  using FormatError::FormatError;
};

// The table needs a password; nothing asks for one.
class PasswordError : public Error {
 public:
  using Error::Error;
};

// Sole use refused, or the table is in sole use elsewhere.
using TableInUseError = files::InUseError;

// An open that keeps other writers out met another program's open for writing (Windows share
// modes): the program that holds the file must close it first.
using OpenForWritingElsewhereError = files::OpenForWritingElsewhereError;

// Another process holds the record.
class RecordLockedError : public Error {
 public:
  using Error::Error;
};

// A write the engine will not do because it could leave the table or an index wrong
// (key or indexed field changed, duplicate key, text key under an unsupported sort order,
// text the table's code page cannot hold, value out of range, table opened read-only).
class RefusedError : public Error {
 public:
  using Error::Error;
};

// A refusal that belongs to the record being written, not to the table: a value its field cannot
// hold, a key that repeats one already stored or that cannot be placed in the index's order. The
// table itself is sound and the next record may well be stored; every other RefusedError means the
// table cannot be written at all.
class ValueRefusedError : public RefusedError {
 public:
  using RefusedError::RefusedError;
};

// A store that would need more of the file than the format can address: a block number an index
// entry cannot hold, more blocks than the header counts, more records than it counts. Refused
// before anything is written; the table is sound and readable, but full: no record that needs a
// new block can be stored until it is emptied.
class TableFullError : public RefusedError {
 public:
  using RefusedError::RefusedError;
};

}  // namespace paradox
