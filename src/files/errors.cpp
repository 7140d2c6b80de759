/*
 * Builds error messages from a kind and named facts, and returns them for the caller to throw.
 * Stated cuts a ready-made text in two and passes the halves to Detailed; SystemCallFailed extends
 * the caller's facts with the file, the operation and a nested message for the action.
 */
#include "files/errors.h"

#include <string_view>
#include <utility>

namespace files {
namespace {

// The operator's words for what the engine asked of the system.
messages::Id ActionOf(std::string_view operation) {
  using messages::Id;
  constexpr std::pair<std::string_view, Id> kActions[] = {
      {"stat", Id::ActionStat},
      {"size", Id::ActionStat},
      {"read", Id::ActionRead},
      {"truncate", Id::ActionTruncate},
      {"flush to disk", Id::ActionFlush},
      {"lock", Id::ActionLock},
      {"test lock", Id::ActionTestLock},
      {"unlock", Id::ActionUnlock},
      {"write", Id::ActionWrite},
      {"open", Id::ActionOpen},
      {"create", Id::ActionCreate},
      {"open folder", Id::ActionOpenFolder},
      {"flush folder", Id::ActionFlushFolder},
  };
  for (const auto& [name, id] : kActions) {
    if (name == operation) return id;
  }
  // An operation not in the table still reaches the operator's message, because the caller passes
  // its name along as a fact.
  return Id::ActionOther;
}

}  // namespace

messages::Message Detailed(messages::Id kind, const std::string& file, const std::string& detail) {
  return messages::Say(kind, {{"file", file}, {"detail", detail}});
}

messages::Message Stated(messages::Id kind, const std::string& text) {
  // Splits at the first colon followed by a space, so "C:\data\A.DB: bad header: size 0" keeps its
  // drive letter in the file and "bad header: size 0" as detail. Without a separator, `kind` gives
  // way to EngineUnnamed.
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return Detailed(messages::Id::EngineUnnamed, "", text);
  return Detailed(kind, text.substr(0, colon), text.substr(colon + 2));
}

messages::Message SystemCallFailed(messages::Id kind, const std::string& file,
                                   std::string_view operation,
                                   std::vector<std::pair<std::string, std::string>> facts) {
  messages::Message message = messages::Say(kind, std::move(facts));
  std::vector<messages::Fact> all = message.Facts();
  all.push_back(messages::Text("file", file));
  all.push_back(messages::Text("operation", std::string(operation)));
  all.push_back(messages::Wrapped(
      "action", messages::Message(ActionOf(operation),
                                  {messages::Text("operation", std::string(operation))})));
  return messages::Message(kind, std::move(all));
}

}  // namespace files
