/*
 * Compares only the primary language, so Brazilian and European Portuguese both match.
 */
#include "platform/interface_language.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

bool UserInterfaceIsPortuguese() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_PORTUGUESE;
}

}  // namespace platform
