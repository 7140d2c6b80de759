#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/message.h"

// Failures of the files below the engine. Each carries a kind and its facts (messages/message.h);
// what() names the file and the reason in English, as the engine always has. The engine's errors
// grow from this root (paradox::Error is files::Error, paradox::FileError is files::FileError), so
// a file that fails anywhere under the engine is an engine error as it stands, caught as one by
// every caller, with no second type to translate into.
namespace files {

// The English text `file` + ": " + `detail`, worded for the operator as `kind`. The generic kinds
// keep the English detail as a fact that only the English wording shows: the operator reading
// Portuguese is told the file, the cause in plain words and what to do, while the exact damage
// stays for `check` and for the English log.
messages::Message Detailed(messages::Id kind, const std::string& file, const std::string& detail);

// The same for an English text already put together as "file: detail".
messages::Message Stated(messages::Id kind, const std::string& text);

// A call to the system that failed on `file`: the English names `operation` as the engine always
// has, the Portuguese says what was being done in the operator's words; `facts` bring the
// system's reason (its text, code, and the Portuguese words for it).
messages::Message SystemCallFailed(messages::Id kind, const std::string& file,
                                   std::string_view operation,
                                   std::vector<std::pair<std::string, std::string>> facts);

class Error : public messages::Failure {
 public:
  explicit Error(messages::Message message) : Failure(std::move(message)) {}
  Error(const std::string& file, const std::string& detail)
      : Failure(Detailed(messages::Id::EngineFault, file, detail)) {}
};

// Folder or file missing, unreadable, or an I/O call failed.
class FileError : public Error {
 public:
  explicit FileError(messages::Message message) : Error(std::move(message)) {}
  FileError(const std::string& file, const std::string& detail)
      : Error(Detailed(messages::Id::EngineFileFault, file, detail)) {}
};

// The file is held by another handle in a way that refuses this use of it: a share mode refused
// (Windows), or, for a table, sole use refused or held elsewhere.
class InUseError : public Error {
 public:
  explicit InUseError(messages::Message message) : Error(std::move(message)) {}
  InUseError(const std::string& file, const std::string& detail)
      : Error(Detailed(messages::Id::EngineTableInUse, file, detail)) {}
};

// An open that keeps other writers out met another program's open for writing (Windows share
// modes): the program that holds the file must close it first.
class OpenForWritingElsewhereError : public InUseError {
 public:
  using InUseError::InUseError;
};

}  // namespace files
