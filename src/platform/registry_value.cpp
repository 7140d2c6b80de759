/*
 * Turns a registry value's stored bytes into text and raises letters without consulting a locale,
 * for the readers of either platform.
 */
#include "platform/registry_value.h"

#include <algorithm>

#include "platform/registry.h"

namespace platform {

std::string RegistryValueText(const RegistryValue& value, std::string_view valueName) {
  if (value.data.empty()) return {};
  if (value.kind != kRegString && value.kind != kRegExpandString) {
    throw RegistryError(
        messages::Say(messages::Id::RegistryInvalidType, {{"value", std::string(valueName)}}));
  }
  // Data without a NUL is taken whole, since find then returns end().
  const auto end = std::find(value.data.begin(), value.data.end(), static_cast<unsigned char>(0));
  return std::string(value.data.begin(), end);
}

std::string UpperCaseAsciiLetters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace platform
