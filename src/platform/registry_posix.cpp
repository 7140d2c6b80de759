#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/registry.h"
#include "platform/registry_file.h"

namespace platform {
namespace {

constexpr const char* kDefaultRegistryFile = "/etc/pelmarin/registry.reg";

// The registry is a few keys, never megabytes; a bigger file is not one we were given.
constexpr std::streamoff kMaxRegistryFileSize = 16 * 1024 * 1024;

std::optional<std::string> ReadFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  if (size > kMaxRegistryFileSize) {
    throw RegistryError(messages::Say(messages::Id::RegistryFileTooLarge, {{"file", path}}));
  }
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

// A 32-bit program on 64-bit Windows reads SOFTWARE through WOW6432Node, so an export made there
// holds the retail system's key below it; prefer that key when the file has it.
const std::map<std::string, RegistryValue>* FindKeyAsThirtyTwoBitProgram(const RegistryFile& file,
                                                                         std::string_view key) {
  std::string_view rest = key;
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  constexpr std::string_view kSoftware = "SOFTWARE\\";
  if (rest.size() > kSoftware.size() &&
      UpperCaseAsciiLetters(rest.substr(0, kSoftware.size())) == kSoftware) {
    const std::string redirected =
        "SOFTWARE\\WOW6432Node\\" + std::string(rest.substr(kSoftware.size()));
    if (const auto* found = file.FindKey(redirected)) return found;
  }
  return file.FindKey(key);
}

}  // namespace

std::string RegistryFilePath() {
  const char* named = std::getenv("PELMARIN_REGISTRY");
  if (named != nullptr && *named != '\0') return named;
  return kDefaultRegistryFile;
}

void ReadRegistryString(std::string_view key, std::string_view valueName, std::string& value,
                        LetterCase letters) {
  const std::string path = RegistryFilePath();
  // A file that is missing or unreadable is a key that cannot be opened.
  const auto bytes = ReadFile(path);
  if (!bytes) {
    value = "#Reg";
    return;
  }
  const RegistryFile file = RegistryFile::Parse(*bytes, path);
  const auto* values = FindKeyAsThirtyTwoBitProgram(file, key);
  if (values == nullptr) {
    value = "#Reg";
    return;
  }
  const RegistryValue* found = RegistryFile::FindValue(*values, valueName);
  if (found == nullptr) {
    value = "#Val";
    return;
  }
  value = RegistryValueText(*found, valueName);
  if (letters == LetterCase::Raised) value = UpperCaseAsciiLetters(value);
}

}  // namespace platform
