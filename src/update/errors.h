#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "messages/message.h"

// Failures the update raises itself; the table layer's and the engine's come as they are.
namespace update {

class UpdateError : public messages::Failure {
 public:
  using messages::Failure::Failure;
};

// The IBPT file cannot be opened or read: "Cannot open file "<full path>". <reason>".
class FileOpenError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The progress list cannot take a line of the file.
class ListInsertError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The chosen file holds nothing the NCM table would take: not one line with a code and four
// percentages.
class NotIbptTableError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The chosen file's codes lost their leading zeros in a spreadsheet; nothing was changed.
class LeadingZerosLostError : public NotIbptTableError {
 public:
  using NotIbptTableError::NotIbptTableError;
};

// A folder holds no IBPT table of the state asked for; nothing was changed.
class NoTableOfStateError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The undo backup cannot be written or read.
class BackupError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// Today lies outside the chosen table's validity and nobody accepted it; nothing was changed.
class OutsideValidityError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The table is of another state, or an older version, than the one the database's last update
// applied, and nobody accepted it; nothing was changed.
class TableMismatchError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};
class OtherStateError : public TableMismatchError {
 public:
  using TableMismatchError::TableMismatchError;
};
class OlderVersionError : public TableMismatchError {
 public:
  using TableMismatchError::TableMismatchError;
};

// The database's disk has not the room to refill the NCM table and, should that fail, to put it
// back: nothing was changed. The text names the folder and the room missing.
class NoRoomError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The NCM table's refill failed after it was emptied. The text says whether the table was put
// back from the undo backup (nothing changed) or, when that failed too, that it is empty and where
// the backup is.
class NcmRebuildError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The product walk stopped part-way; the text says which products may hold new rates and how to
// undo the update.
class ProductWalkError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The operator stopped the update (Ctrl+C, a request to end); the text says what was done by
// then and how to undo it.
class UpdateInterruptedError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// A table the update or the restore would change fails its integrity check: nothing was changed.
class DamagedTableError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The restore stopped after its first change; the text says which table holds which state and
// that running it again finishes it.
class RestoreStoppedError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

// The shop's retail system may be using the database: nothing was changed.
class RetailSystemRunningError : public UpdateError {
 public:
  using UpdateError::UpdateError;
  std::string Portuguese() const { return Wording().Worded(messages::Language::Portuguese); }
};

// The retail system's lock files are there and nothing here can tell whether they are in use or
// left from a crash; nobody said that the retail system is closed on every workstation.
class RetailSystemMayRunError : public RetailSystemRunningError {
 public:
  using RetailSystemRunningError::RetailSystemRunningError;
};

}  // namespace update
