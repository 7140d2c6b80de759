#pragma once

#include <QString>
#include <string>
#include <string_view>

// The program's texts are Windows-1252; Qt's are Unicode. Converted with our own table: Qt has no
// Windows-1252 codec without ICU, and bytes 0x80-0x9F are not Latin-1.
namespace app {

QString FromCp1252(std::string_view text);

// Characters Windows-1252 cannot hold become "?", as the system's 8-bit calls give them.
std::string ToCp1252(const QString& text);

}  // namespace app
