#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_value.h"

namespace platform {
namespace {

// Closes the key on every path, failures included.
class OpenKey {
 public:
  explicit OpenKey(HKEY key) : key_(key) {}
  ~OpenKey() { RegCloseKey(key_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY Get() const { return key_; }

 private:
  HKEY key_;
};

// The retail system's programs are 32-bit: whatever this program is built as, it reads the
// 32-bit view, where they keep their key.
constexpr REGSAM kView = KEY_WOW64_32KEY;

bool OpenReadOnly(const std::string& key, HKEY& opened) {
  const REGSAM attempts[] = {KEY_READ, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | READ_CONTROL,
                             KEY_QUERY_VALUE};
  for (REGSAM access : attempts) {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, access | kView, &opened) ==
        ERROR_SUCCESS) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadRegistryString(std::string_view key, std::string_view valueName, std::string& value,
                        LetterCase letters) {
  std::string keyPath(key);
  while (!keyPath.empty() && keyPath.front() == '\\') keyPath.erase(0, 1);
  HKEY handle = nullptr;
  if (!OpenReadOnly(keyPath, handle)) {
    value = "#Reg";
    return;
  }
  OpenKey opened(handle);
  const std::string name(valueName);
  DWORD kind = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &kind, nullptr, &size) !=
      ERROR_SUCCESS) {
    value = "#Val";
    return;
  }
  // The size is asked again just before reading: a value that can no longer be queried reads as
  // empty, as does one without data.
  if (RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &kind, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0) {
    value.clear();
    return;
  }
  RegistryValue data;
  data.data.resize(size);
  DWORD read = size;
  if (RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &kind, data.data.data(), &read) !=
      ERROR_SUCCESS) {
    throw RegistryError(messages::Say(messages::Id::RegistryNoData, {{"value", name}}));
  }
  data.data.resize(read);
  data.kind = kind;
  value = RegistryValueText(data, valueName);
  if (letters == LetterCase::Raised) value = UpperCaseAsciiLetters(value);
}

}  // namespace platform
