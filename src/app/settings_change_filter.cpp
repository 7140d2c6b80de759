/*
 * Hooks into Qt's native event stream to refresh the decimal separator, and passes each message
 * on.
 */
#include "app/settings_change_filter.h"

#include <QByteArray>

#include "platform/decimal_separator.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace app {

bool SettingsChangeFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                             qintptr* /*result*/) {
#ifdef _WIN32
  // The pointer is a MSG only for this event type, so the type is tested before the cast.
  if (eventType == "windows_generic_MSG" &&
      static_cast<const MSG*>(message)->message == WM_SETTINGCHANGE) {
    platform::RefreshDecimalSeparator();
  }
#else
  (void)eventType;
  (void)message;
#endif
  return false;  // the message goes on to Qt as usual
}

}  // namespace app
