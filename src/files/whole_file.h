#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "messages/message.h"

// Reading a whole input file in one piece, with the system's own reasons when it cannot be done.
namespace files {

class WholeFileError : public messages::Failure {
 public:
  enum class Kind {
    System,      // the system refused to open or read it; what() is the system's reason
    NotRegular,  // a folder, a device, a pipe: nothing that holds a table
    TooLarge,    // larger than the caller allows
  };
  WholeFileError(Kind kind, messages::Message reason)
      : messages::Failure(std::move(reason)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The bytes of the regular file at `path`, read whole while other processes are kept from writing
// to it where the system allows it, and closed at once. Nothing but a regular file is read (a pipe
// without a writer or /dev/zero would never end), and a file above `maxBytes` is refused before
// anything is read. The system's reasons come in Windows-1252 without their trailing full stop.
std::string ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes);

}  // namespace files
