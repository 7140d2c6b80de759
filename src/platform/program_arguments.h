#pragma once

#include <string>
#include <vector>

// The command line's words as UTF-8 on every system, so that a file name keeps every character it
// has: on Windows the 8-bit argv the C runtime makes holds only what the machine's code page can
// (others become "?"), so the words are taken from the system's UTF-16 command line.
namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
