#pragma once

// The language the user's desktop speaks, for a program that has no locale of its own to follow.
namespace platform {

// Windows: the user's interface language (GetUserDefaultUILanguage) is a Portuguese one, as on a
// Brazilian Windows, whatever its regional formats. Elsewhere false: there the locale's variables
// say it.
bool UserInterfaceIsPortuguese();

}  // namespace platform
