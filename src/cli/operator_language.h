#pragma once

#include <string>

namespace update {
class RetailSystemRunningError;
}

// The few texts the command line has in Portuguese as well, for an operator whose locale asks for
// it; every other text stays English.
namespace cli {

// True when the locale the messages follow (LC_ALL, else LC_MESSAGES, else LANG: the first one
// set) is a Portuguese one ("pt", "pt_BR.UTF-8").
bool OperatorReadsPortuguese();

// The refusal's text in the operator's language (Windows-1252).
std::string OperatorText(const update::RetailSystemRunningError& error);

}  // namespace cli
