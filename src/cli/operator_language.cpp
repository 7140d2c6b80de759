/*
 * Chooses the Portuguese or English wording of an error by reading the locale environment
 * variables afresh on each call.
 */
#include "cli/operator_language.h"

#include <cstdlib>
#include <string_view>

#include "update/errors.h"

namespace cli {

bool OperatorReadsPortuguese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried.
    if (value == nullptr || *value == '\0') continue;
    const std::string_view locale(value);
    // Checking the character after "pt" keeps out a longer code such as "ptx".
    return locale.starts_with("pt") && (locale.size() == 2 || locale[2] == '_' ||
                                        locale[2] == '.' || locale[2] == '@' || locale[2] == '-');
  }
  return false;
}

std::string OperatorText(const update::RetailSystemRunningError& error) {
  return OperatorReadsPortuguese() ? error.Portuguese() : std::string(error.what());
}

}  // namespace cli
