#include "app/qt_texts.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace app {

QTranslator* LoadPortugueseQtTexts(QApplication& application) {
  // Lives as long as the application, which only keeps a pointer to it.
  auto* translator = new QTranslator(&application);
  const QString name = QStringLiteral("qtbase_pt_BR");
  for (const QString& folder :
       {QApplication::applicationDirPath() + QStringLiteral("/translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
    if (translator->load(name, folder) && QApplication::installTranslator(translator))
      return translator;
  }
  delete translator;
  return nullptr;
}

}  // namespace app
