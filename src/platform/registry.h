#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "messages/message.h"

// Read-only access to one text value below HKEY_LOCAL_MACHINE, with the retail system's rules for
// what a missing key or value gives. On Windows this is the real registry; elsewhere
// HKEY_LOCAL_MACHINE is a file in the registry export format (see RegistryFilePath), so an
// administrator can export the key on a Windows workstation and copy it over.
namespace platform {

// A value that exists but cannot be taken as text: "Failed to get data for '%s'" or
// "Invalid data type for '%s'" with the value's name; or, off Windows, a registry file that is
// not in the export format, naming the file and the line.
class RegistryError : public messages::Failure {
 public:
  using messages::Failure::Failure;
};

// Opens `key` (a path below HKEY_LOCAL_MACHINE, such as "SOFTWARE\Colbrena\Vistrano") for reading
// and sets `value` to the text of `valueName`, with the letters a to z raised to A to Z and
// nothing else changed. A key that is missing or cannot be opened gives "#Reg", a missing value
// "#Val". Data of size 0 gives an empty text whatever its kind; the text ends at its first NUL;
// an expandable string is taken as stored. Other kinds throw RegistryError and leave `value` as
// it was. Texts are Windows-1252. `AsStored` keeps the letters as written, for showing the
// operator a name as it is in the registry.
enum class LetterCase { Raised, AsStored };
void ReadRegistryString(std::string_view key, std::string_view valueName, std::string& value,
                        LetterCase letters = LetterCase::Raised);

#ifndef _WIN32
// The file that stands for HKEY_LOCAL_MACHINE: the one named by the environment variable
// PELMARIN_REGISTRY when it is set and not empty, else /etc/pelmarin/registry.reg.
std::string RegistryFilePath();
#endif

}  // namespace platform
