#include "update/error_text.h"

#include <utility>

#include "messages/message.h"

namespace update {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text.push_back('.');
  }
  return text;
}

std::string WithoutFullStop(std::string message) { return messages::WithoutFullStop(std::move(message)); }

}  // namespace update
