#pragma once

#include <string>
#include <system_error>

// The system's reason for a failed call in plain Portuguese words (Windows-1252), for the
// operator who reads no English: the reasons an operator meets (a missing file, no permission, a
// full disk, a file in use) by name, any other one by its number.
namespace messages {

std::string PortugueseReason(int errnoValue);
std::string PortugueseWindowsReason(unsigned long windowsError);
std::string PortugueseReason(const std::error_code& code);

}  // namespace messages
