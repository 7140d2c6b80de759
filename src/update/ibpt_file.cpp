#include "update/ibpt_file.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "files/whole_file.h"
#include "platform/cp1252.h"
#include "update/error_text.h"
#include "update/errors.h"

namespace update {

std::filesystem::path NativePath(std::string_view cp1252Name) {
  const std::string utf8 = platform::Cp1252ToUtf8(cp1252Name);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FullPathText(std::string_view cp1252Name) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(NativePath(cp1252Name), error);
  if (error) return std::string(cp1252Name);
  const std::u8string utf8 = full.lexically_normal().u8string();
  auto text = platform::Utf8ToCp1252(std::string(utf8.begin(), utf8.end()));
  return text ? *text : std::string(cp1252Name);
}

namespace {

[[noreturn]] void ThrowCannotOpen(std::string_view fileName, messages::Message reason) {
  throw FileOpenError(messages::Message(messages::Id::UpdateCannotOpenFile,
                                        {messages::Text("file", FullPathText(fileName)),
                                         messages::Wrapped("reason", std::move(reason))}));
}

}  // namespace

std::string ReadWholeFile(std::string_view fileName) {
  try {
    return files::ReadWholeFile(NativePath(fileName), kLargestIbptFile);
  } catch (const files::WholeFileError& e) {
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
