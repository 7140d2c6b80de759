#pragma once

#include <QAbstractNativeEventFilter>

namespace app {

// Reads the decimal separator again when Windows announces a change of the user's settings
// (WM_SETTINGCHANGE), as the text-to-number conversions must follow it. Elsewhere the separator
// is read once at start and this filter does nothing.
class SettingsChangeFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

}  // namespace app
