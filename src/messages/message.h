#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/catalogue.h"

// A message for the operator as a kind and its facts, worded only when it is shown: the window
// always in Portuguese, the command line in the operator's language. Every text is Windows-1252.
namespace messages {

enum class Language { English, Portuguese };

class Message;

// One fact of a message: a text (a table's name, a count, the system's reason), or a message of a
// lower layer that this one wraps, worded in the same language as the message around it.
struct Fact {
  std::string name;
  std::string text;
  std::shared_ptr<const Message> message;
};

Fact Text(std::string name, std::string text);
Fact Number(std::string name, long long number);
Fact Wrapped(std::string name, Message message);

class Message {
 public:
  explicit Message(Id id, std::vector<Fact> facts = {});
  Id Kind() const { return id_; }
  const std::vector<Fact>& Facts() const { return facts_; }
  // The fact's text; empty when the message has no such fact.
  std::string FactText(std::string_view name) const;
  // The catalogue's text for the kind in `language`, every "{name}" replaced by its fact, and
  // every "{name|bare}" by the fact without its closing full stop (see WithoutFullStop).
  std::string Worded(Language language) const;

 private:
  Id id_;
  std::vector<Fact> facts_;
};

// Shorthand for a message with text facts only.
Message Say(Id id, std::vector<std::pair<std::string, std::string>> facts = {});

// An exception that carries its message; what() is the English wording, so logs, tests and the
// English command line read what they always read.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Message message);
  const Message& Wording() const { return message_; }

 private:
  Message message_;
};

// A text without its closing: trailing blanks and control characters (Windows ends its texts in a
// line break), then one full stop, so that more words can follow it.
std::string WithoutFullStop(std::string text);

// The message any failure carries: a Failure's own; for the standard library's failures one that
// keeps what() as its English wording and says the cause in Portuguese.
Message MessageOf(const std::exception& failure);

// The text of any failure for the operator: a Failure's message worded in `language`; the few
// failures of the standard library in plain words; what() as it stands only for English.
std::string FailureText(const std::exception& failure, Language language);

}  // namespace messages
