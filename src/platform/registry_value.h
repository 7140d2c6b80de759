#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The pieces of reading a registry value that do not depend on where the value is stored.
namespace platform {

// The value kinds as the registry numbers them.
enum RegistryKind : std::uint32_t {
  kRegNone = 0,
  kRegString = 1,
  kRegExpandString = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiString = 7,
  kRegQword = 11,
};

// A value's kind and data as an 8-bit (Windows-1252) reader of the registry receives them:
// texts of the string kinds already in Windows-1252, with their terminating NUL.
struct RegistryValue {
  std::uint32_t kind = kRegNone;
  std::vector<unsigned char> data;
};

// The text of a value that was found: empty for data of size 0 whatever the kind; otherwise the
// data up to its first NUL when the kind is string or expandable string (never expanded);
// otherwise throws RegistryError "Invalid data type for '<valueName>'".
std::string RegistryValueText(const RegistryValue& value, std::string_view valueName);

// Raises a to z only: accented letters and every other byte stay as they are.
std::string UpperCaseAsciiLetters(std::string_view text);

}  // namespace platform
