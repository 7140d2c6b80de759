/*
 * Words failures for the operator: one function closes a message with a full stop, the other picks
 * a reason by the exception's type.
 */
#include "update/error_text.h"

#include <filesystem>

#include "messages/message.h"
#include "messages/system_reason.h"

namespace update {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Where char is signed, accented letters would compare as negative and get no full stop without
  // the casts.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text.push_back('.');
  }
  return text;
}

messages::Message ReasonOf(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
    return messages::Say(messages::Id::SystemReason,
                         {{"system", system->code().message()},
                          {"reason", messages::PortugueseReason(system->code())}});
  }
  return messages::MessageOf(failure);
}

}  // namespace update
