#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "messages/message.h"

// The command line speaks the operator's language: Portuguese under a Portuguese locale, English
// otherwise. Every text comes from the catalogue (Windows-1252).
namespace cli {

// True when the locale the messages follow (LC_ALL, else LC_MESSAGES, else LANG: the first one
// set) is a Portuguese one ("pt", "pt_BR.UTF-8").
bool OperatorReadsPortuguese();
messages::Language OperatorLanguage();

// The message worded in the operator's language.
std::string OperatorText(const messages::Message& message);
std::string OperatorText(messages::Id id, std::vector<std::pair<std::string, std::string>> facts = {});

// The message in the operator's language as UTF-8, its facts given in UTF-8 (paths and names as
// the command line received or the system gives them, which Windows-1252 may not hold).
std::string OperatorTextUtf8(messages::Id id, std::vector<std::pair<std::string, std::string>> utf8Facts);

// A failure's text in the operator's language.
std::string OperatorText(const std::exception& failure);

}  // namespace cli
