// One update in the window, driven as the operator drives it: the file field's dialog hands back
// the IBPT file, a question about the table's validity is answered Yes, the final box is taken at
// once. The database is the one the registry names, as for the real program. Prints the seconds
// from the dialog's close to the update's end, the lists' last paint included, and the summary.
//
//   window_update_run IBPT_FILE
//
// Runs on whatever platform Qt is given (window_update_bench.sh sets offscreen unless a display
// is wanted). Used by window_update_bench.sh, which times the command line on the same data.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QWindow>
#include <cstdio>
#include <string>

#include "app/dialogs.h"
#include "app/filename_edit.h"
#include "app/form1.h"
#include "app/text_conversion.h"
#include "platform/decimal_separator.h"

namespace {

class Answers : public app::Dialogs {
 public:
  explicit Answers(QString file) : file_(std::move(file)) {}
  bool OpenFile(QWidget*, const app::OpenFileRequest&, QString& chosen) override {
    chosen = file_;
    return true;
  }
  bool SaveFile(QWidget*, const app::SaveFileRequest&, QString&) override { return false; }
  void ShowError(QWidget*, const QString&, const QString& text) override { error = text; }
  void ShowMessage(QWidget*, const QString&, const QString& text) override { message = text; }
  bool Question(QWidget*, const QString&, const QString&) override { return true; }
  void ShowList(QWidget*, const QString&, const QStringList&) override {}
  bool CanPrint() const override { return false; }
  bool Print(QWidget*, int, const std::function<void(QPagedPaintDevice&)>&) override {
    return false;
  }

  QString error;
  QString message;

 private:
  QString file_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_update_run IBPT_FILE\n");
    return 2;
  }
  platform::RefreshDecimalSeparator();
  Answers answers(QString::fromLocal8Bit(argv[1]));
  app::TForm1 form(answers);
  form.SetTerminate([] {});
  form.show();
  // Painting only happens in a window the platform has exposed.
  for (int i = 0; i < 200 && !(form.windowHandle() && form.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  answers.error.clear();  // start-up's own boxes are not the update's
  QElapsedTimer timer;
  timer.start();
  form.edArquivo->Browse();
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  if (!answers.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", answers.error.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  std::fprintf(stderr, "%s\n", form.sbStatus->text().toLocal8Bit().constData());
  form.close();
  return 0;
}
