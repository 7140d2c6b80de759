/*
 * Answers false for every call, leaving the language to the locale's variables.
 */
#include "platform/interface_language.h"

namespace platform {

bool UserInterfaceIsPortuguese() { return false; }

}  // namespace platform
