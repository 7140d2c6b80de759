// The program: one window, no command-line arguments of its own.
#include <QApplication>

#include "app/dialogs.h"
#include "app/form1.h"
#include "app/qt_texts.h"
#include "app/settings_change_filter.h"
#include "app/text_conversion.h"
#include "platform/decimal_separator.h"
#include "platform/program_file.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The window system's window class and task list show the application's title.
  QApplication::setApplicationName(app::FromCp1252(platform::ApplicationTitle(
      app::ToCp1252(QString::fromStdString(platform::ProgramFilePath())))));
  app::LoadPortugueseQtTexts(application);
  platform::RefreshDecimalSeparator();
  app::SettingsChangeFilter settingsChanges;
  application.installNativeEventFilter(&settingsChanges);

  app::QtDialogs dialogs;
  app::TForm1 form(dialogs);
  form.show();
  return application.exec();
}
