// The window's tools beyond the original: the NCM lookup and the summary sheet.
#include <QDateTime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs.h"
#include "app/form1.h"
#include "app/ncm_lookup_dialog.h"
#include "app/text_conversion.h"
#include "messages/message.h"
#include "sheet/summary_sheet.h"

namespace app {
namespace {

// Words a message in Portuguese and turns its Windows-1252 text into a QString. The fact values go
// in as Windows-1252 too, hence ToCp1252 on the saved path below.
QString Said(messages::Id id, std::vector<std::pair<std::string, std::string>> facts = {}) {
  return FromCp1252(messages::Say(id, std::move(facts)).Worded(messages::Language::Portuguese));
}

}  // namespace

void TForm1::OpenNcmLookup() {
  try {
    // Before the first start-up the location is the table components' own.
    const std::string database = DatabasePath.empty() ? tbCadpro->DatabaseName() : DatabasePath;
    // Errors the dialog passes to this callback reach the error box without unwinding through its
    // event loop; the catch below takes what leaves the constructor or exec().
    NcmLookupDialog dialog(
        database, HistoryRoots(), [this](std::exception_ptr error) { ShowException(error); }, this);
    dialog.exec();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TForm1::SaveSummarySheet() {
  if (!lastResult_) return;
  try {
    // A dry run saved at 14:25:30 gets a name ending in "-142530-simulacao.pdf".
    const QString name =
        QStringLiteral("resumo") +
        QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss")) +
        (lastResult_->dryRun ? QStringLiteral("-simulacao.pdf") : QStringLiteral(".pdf"));
    QString saved;
    // The PDF is built in memory as an argument, so if that throws, SaveFile is never entered.
    // False means cancelled: no note.
    if (!SaveFile(Said(messages::Id::WindowSaveSheetTitle), Said(messages::Id::WindowPdfFilter),
                  name, sheet::SummarySheetPdf(*lastResult_), saved)) {
      return;
    }
    ShowNote(Said(messages::Id::WindowSheetSaved, {{"file", ToCp1252(saved)}}));
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TForm1::PrintSummarySheet() {
  if (!lastResult_) return;
  try {
    const update::UpdateResult& result = *lastResult_;
    // The lambda refers into lastResult_, which must not be reset or replaced until Print has
    // finished drawing.
    if (!dialogs_.Print(this, sheet::SheetResolution(), [&result](QPagedPaintDevice& printer) {
          sheet::PrintSummarySheet(printer, result);
        })) {
      return;
    }
    ShowNote(Said(messages::Id::WindowSheetPrinted));
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace app
