/*
 * Holds a message as an Id plus named facts and words it only when asked, so one message can be
 * shown in either language. Worded takes the catalogue text for the Id and fills its {name} places
 * from the facts; a wrapped message is worded by the same method, to whatever depth it nests.
 * Failure carries such a message through a throw, and MessageOf gets it back or builds one for
 * other exceptions.
 */
#include "messages/message.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "messages/system_reason.h"

namespace messages {

Fact Text(std::string name, std::string text) {
  return Fact{std::move(name), std::move(text), nullptr};
}

Fact Number(std::string name, long long number) {
  return Text(std::move(name), std::to_string(number));
}

Fact Wrapped(std::string name, Message message) {
  return Fact{std::move(name), {}, std::make_shared<const Message>(std::move(message))};
}

Message::Message(Id id, std::vector<Fact> facts) : id_(id), facts_(std::move(facts)) {}

// A wrapped message is given in English; an unknown name gives an empty string.
std::string Message::FactText(std::string_view name) const {
  for (const Fact& fact : facts_) {
    if (fact.name == name)
      return fact.message ? fact.message->Worded(Language::English) : fact.text;
  }
  return {};
}

std::string Message::Worded(Language language) const {
  const Entry& entry = EntryOf(id_);
  const std::string_view text = language == Language::Portuguese ? entry.portuguese : entry.english;
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    // Without a closing brace the rest of the text is copied as it stands.
    if (close == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    std::string_view name = text.substr(open + 1, close - open - 1);
    const bool bare = name.ends_with("|bare");
    // Drops the five characters of "|bare", leaving the fact's name. With the fact "Access
    // denied.", {reason} gives "Access denied." and {reason|bare} gives "Access denied".
    if (bare) name.remove_suffix(5);
    const Fact* found = nullptr;
    for (const Fact& fact : facts_) {
      if (fact.name == name) found = &fact;
    }
    if (found == nullptr) {
      // A place with no matching fact stays in the output, braces included.
      out.append(text.substr(open, close - open + 1));
    } else {
      std::string value = found->message ? found->message->Worded(language) : found->text;
      out += bare ? WithoutFullStop(std::move(value)) : value;
    }
    // Goes on after the place in the catalogue text; inserted values are not scanned, so braces in
    // a file name are left alone.
    at = close + 1;
  }
  return out;
}

Message Say(Id id, std::vector<std::pair<std::string, std::string>> facts) {
  std::vector<Fact> all;
  all.reserve(facts.size());
  for (auto& [name, text] : facts) all.push_back(Text(std::move(name), std::move(text)));
  return Message(id, std::move(all));
}

// The base class is initialised first, so the message is worded in English for what() before it is
// moved into the member.
Failure::Failure(Message message)
    : std::runtime_error(message.Worded(Language::English)), message_(std::move(message)) {}

std::string WithoutFullStop(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

Message MessageOf(const std::exception& failure) {
  if (const auto* worded = dynamic_cast<const Failure*>(&failure)) return worded->Wording();
  const std::string english = failure.what();
  // filesystem_error derives from system_error, so it has to be tested first or its path would be
  // lost.
  if (const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
    return Say(Id::SystemCallFailedUnnamed, {{"detail", english},
                                             {"path", system->path1().string()},
                                             {"reason", PortugueseReason(system->code())}});
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    return Say(Id::SystemFailure,
               {{"detail", english}, {"reason", PortugueseReason(system->code())}});
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr)
    return Say(Id::OutOfMemory, {{"detail", english}});
  return Say(Id::UnexpectedFailure, {{"detail", english}});
}

std::string FailureText(const std::exception& failure, Language language) {
  return MessageOf(failure).Worded(language);
}

}  // namespace messages
