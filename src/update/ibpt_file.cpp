/*
 * Reads the chosen file whole, up to a size limit, and turns each way the read can fail into a
 * FileOpenError that names the file by its full path.
 */
#include "update/ibpt_file.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "files/whole_file.h"
#include "text/cp1252.h"
#include "text/path_text.h"
#include "update/error_text.h"
#include "update/errors.h"

namespace update {

std::string FullPathText(const std::filesystem::path& path) {
  // The error code keeps a failure to find the full path from throwing, as this often runs while
  // another failure is being worded.
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  // A full path the code page cannot hold is named as it was given.
  if (!error) {
    if (auto cp1252 = text::Utf8ToCp1252(text::Utf8Path(full.lexically_normal()))) return *cp1252;
  }
  return text::PathText(path);
}

namespace {

[[noreturn]] void ThrowCannotOpen(const std::filesystem::path& fileName, messages::Message reason) {
  throw FileOpenError(messages::Message(messages::Id::UpdateCannotOpenFile,
                                        {messages::Text("file", FullPathText(fileName)),
                                         messages::Wrapped("reason", std::move(reason))}));
}

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& fileName) {
  try {
    return files::ReadWholeFile(fileName, kLargestIbptFile);
  } catch (const files::WholeFileError& e) {
    // ThrowCannotOpen never returns, so no case runs into the next; only System leaves the switch,
    // and its own wording becomes the reason.
    switch (e.kind()) {
      case files::WholeFileError::Kind::NotRegular:
        ThrowCannotOpen(fileName, messages::Message(messages::Id::WholeFileNotRegular));
      case files::WholeFileError::Kind::TooLarge:
        ThrowCannotOpen(fileName, messages::Message(messages::Id::UpdateIbptFileTooLarge));
      case files::WholeFileError::Kind::System:
        break;
    }
    ThrowCannotOpen(fileName, e.Wording());
  }
}

}  // namespace update
