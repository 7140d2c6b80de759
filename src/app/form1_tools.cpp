// The window's tools beyond the original: the NCM lookup and the summary sheet.
#include <QDateTime>
#include <exception>

#include "app/form1.h"
#include "app/ncm_lookup_dialog.h"
#include "app/text_conversion.h"
#include "messages/message.h"
#include "sheet/summary_sheet.h"

namespace app {
namespace {

QString Said(messages::Id id) {
  return FromCp1252(messages::Message(id).Worded(messages::Language::Portuguese));
}

}  // namespace

void TForm1::OpenNcmLookup() {
  try {
    // Before the first start-up the location is the table components' own.
    const std::string database = DatabasePath.empty() ? tbCadpro->DatabaseName() : DatabasePath;
    NcmLookupDialog dialog(
        database, BackupRoot, [this](std::exception_ptr error) { ShowException(error); }, this);
    dialog.exec();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TForm1::SaveSummarySheet() {
  if (!lastResult_) return;
  try {
    const QString name =
        QStringLiteral("resumo") +
        QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss")) +
        (lastResult_->dryRun ? QStringLiteral("-simulacao.pdf") : QStringLiteral(".pdf"));
    SaveFile(Said(messages::Id::WindowSaveSheetTitle), Said(messages::Id::WindowPdfFilter), name,
             sheet::SummarySheetPdf(*lastResult_));
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace app
