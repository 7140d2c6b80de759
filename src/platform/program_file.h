#pragma once

#include <string>
#include <string_view>

namespace platform {

// The full path of the running program's own file, as the system knows it (Windows: the module's
// file name; Linux: /proc/self/exe), never from the command line. Empty when the system cannot
// tell.
std::string ProgramFilePath();

// The application's title as the platform derives it by default from the program file's path
// (Windows-1252): the name without its folder and without everything from its first full stop
// on, its first character unchanged and the rest in lower case, accented capitals included:
// "C:\Vistrano\PELMARIN.EXE" gives "Pelmarin", "/usr/bin/pelmarin" gives "pelmarin". Both "\" and
// "/" end a folder.
std::string ApplicationTitle(std::string_view programPath);

}  // namespace platform
