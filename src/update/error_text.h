#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "messages/message.h"

namespace update {

// The text of the error box for an exception's message (Windows-1252): a full stop is appended
// when the last character has a code above that of the full stop, so letters, digits and every
// byte from 127 up get one, while a message ending in a blank, a closing parenthesis, a comma, a
// quote or a full stop stays as it is. An empty message stays empty. The window and the command
// line both show failures through this, so the operator reads the same text in either.
std::string ErrorBoxText(std::string_view message);

// The reason a caught failure gives, as the messages that name it show it: the system's own text
// (and its Portuguese words) for a failed call on a file or folder, the failure's message
// otherwise.
messages::Message ReasonOf(const std::exception& failure);

}  // namespace update
