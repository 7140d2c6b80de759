#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_value.h"

// A registry export file (what regedit writes with File > Export) read into memory: its keys
// below HKEY_LOCAL_MACHINE and their values. Accepts both headers ("Windows Registry Editor
// Version 5.00" and "REGEDIT4"), UTF-16LE with a byte-order mark as regedit writes it, UTF-8, or
// Windows-1252 text; quoted strings with \\ and \" escapes; dword:, qword:, hex: and hex(n):
// values with continuation lines; deletion entries ("[-key]", "name"=-); ";" comments. Keys under
// other roots are skipped.
namespace platform {

class RegistryFile {
 public:
  // Throws RegistryError naming `fileName` and the line when the bytes are not an export file.
  static RegistryFile Parse(std::string_view bytes, std::string_view fileName);

  // `key` is a path below HKEY_LOCAL_MACHINE; letter case (a to z) is ignored, as are backslashes
  // at either end. Null when the file does not hold the key.
  const std::map<std::string, RegistryValue>* FindKey(std::string_view key) const;

  // Null when the key holds no such value; `valueName` letter case (a to z) ignored; "" is the
  // key's default value.
  static const RegistryValue* FindValue(const std::map<std::string, RegistryValue>& key,
                                        std::string_view valueName);

 private:
  // Keys and value names are stored folded to upper case for lookup.
  std::map<std::string, std::map<std::string, RegistryValue>> keys_;
};

}  // namespace platform
