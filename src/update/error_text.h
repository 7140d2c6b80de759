#pragma once

#include <string>
#include <string_view>

namespace update {

// The text of the error box for an exception's message (Windows-1252): a full stop is appended
// when the last character has a code above that of the full stop, so letters, digits and every
// byte from 127 up get one, while a message ending in a blank, a closing parenthesis, a comma, a
// quote or a full stop stays as it is. An empty message stays empty. The window and the command
// line both show failures through this, so the operator reads the same text in either.
std::string ErrorBoxText(std::string_view message);

// A message of the system's or the engine's without its closing: trailing blanks and control
// characters (Windows ends its texts in a line break), then one full stop, so that more words of
// ours can follow it.
std::string WithoutFullStop(std::string message);

}  // namespace update
