#pragma once

#include <stdexcept>
#include <string>

// Failures of the files below the engine. what() names the file and the reason, in English. The
// engine's errors grow from this root (paradox::Error is files::Error, paradox::FileError is
// files::FileError), so a file that fails anywhere under the engine is an engine error as it
// stands, caught as one by every caller, with no second type to translate into.
namespace files {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Folder or file missing, unreadable, or an I/O call failed.
class FileError : public Error {
 public:
  using Error::Error;
};

// The file is held by another handle in a way that refuses this use of it: a share mode refused
// (Windows), or, for a table, sole use refused or held elsewhere.
class InUseError : public Error {
 public:
  using Error::Error;
};

// An open that keeps other writers out met another program's open for writing (Windows share
// modes): the program that holds the file must close it first.
class OpenForWritingElsewhereError : public InUseError {
 public:
  using InUseError::InUseError;
};

}  // namespace files
