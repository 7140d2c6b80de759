/*
 * Adjusts how a message ends, adding a full stop or taking it off.
 */
#include "update/error_text.h"

namespace update {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned, since accented letters would be negative in a signed char and get no
  // stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text.push_back('.');
  }
  return text;
}

std::string WithoutFullStop(std::string message) {
  while (!message.empty() && static_cast<unsigned char>(message.back()) <= 32) message.pop_back();
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

}  // namespace update
