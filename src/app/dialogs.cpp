#include "app/dialogs.h"

#ifdef PELMARIN_PRINTING
#include <QPrintDialog>
#include <QPrinter>
#endif

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QVBoxLayout>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace app {
namespace {

// Centred on the screen rather than on its parent, once its size is known.
class ScreenCentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    QScreen* shownOn = parentWidget() != nullptr ? parentWidget()->screen() : screen();
    if (shownOn == nullptr) return;
    const QRect area = shownOn->availableGeometry();
    move(area.center() - rect().center());
  }
};

#ifdef _WIN32
// While the dialog is open, an unavailable drive gives no "drive not ready" box of the system's.
class CriticalErrorBoxesOff {
 public:
  CriticalErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~CriticalErrorBoxesOff() { SetErrorMode(previous_); }
  CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
  CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;

 private:
  UINT previous_;
};
#endif

// Open with nothing but blanks in the name box stays in the dialog: there is no file to hand back,
// and a name of blanks would start an update on a name in the folder shown.
class OpenFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const auto* nameBox = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameBox != nullptr && nameBox->text().trimmed().isEmpty()) return;
    QFileDialog::accept();
  }
};

// A name in an existing folder opens the dialog there with the name in its box. Qt would take a
// path in a folder that does not exist as relative to the dialog's folder, so such a name goes
// into the box as it stands, as the operator would type it.
void PresetName(QFileDialog& dialog, const QString& name) {
  auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (QFileInfo(name).absoluteDir().exists() || nameBox == nullptr) {
    dialog.selectFile(name);
  } else {
    nameBox->setText(name);
  }
}

// Shows the dialog; when a file was chosen, `chosen` names it with the system's separators.
bool RunFileDialog(QFileDialog& dialog, QString& chosen) {
#ifdef _WIN32
  CriticalErrorBoxesOff quiet;
#endif
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
  return true;
}

}  // namespace

QString StartingFolder(const QString& folder) {
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

bool QtDialogs::OpenFile(QWidget* parent, const OpenFileRequest& request, QString& chosen) {
  // Given a folder that does not exist, Qt would put it into the name box as a file name, where a
  // plain Enter accepts it.
  OpenFileDialog dialog(parent, request.title, StartingFolder(request.initialFolder));
  dialog.setNameFilter(request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile: a typed name that does not exist is handed back as it stands.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
#ifndef _WIN32
  // The desktops' own dialogs insist on existing files in open mode.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
  if (!request.fileName.isEmpty()) PresetName(dialog, request.fileName);
  return RunFileDialog(dialog, chosen);
}

bool QtDialogs::SaveFile(QWidget* parent, const SaveFileRequest& request, QString& chosen) {
  QFileDialog dialog(parent, request.title, StartingFolder(request.initialFolder));
  dialog.setNameFilter(request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  return RunFileDialog(dialog, chosen);
}

void QtDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtDialogs::Question(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtDialogs::ShowMessage(QWidget* parent, const QString& caption, const QString& text) {
  ScreenCentredMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

void QtDialogs::ShowList(QWidget* parent, const QString& caption, const QStringList& lines) {
  QDialog box(parent);
  box.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&box);
  auto* list = new QListWidget(&box);
  list->setObjectName(QStringLiteral("lines"));
  list->addItems(lines);
  if (list->count() > 0) list->setCurrentRow(0);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  // Enter in the list closes the box as Esc does: there is nothing in it to choose.
  buttons->button(QDialogButtonBox::Close)->setDefault(true);
  QObject::connect(list, &QListWidget::itemActivated, &box, &QDialog::accept);
  layout->addWidget(buttons);
  const int rowWidth = list->sizeHintForColumn(0) + 80;
  box.resize(std::min(std::max(rowWidth, 480), 1000), 320);
  box.exec();
}

#ifdef PELMARIN_PRINTING
bool QtDialogs::CanPrint() const { return true; }

bool QtDialogs::Print(QWidget* parent, int resolution,
                      const std::function<void(QPagedPaintDevice&)>& paint) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setResolution(resolution);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setFullPage(true);
  printer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPrintDialog dialog(&printer, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  paint(printer);
  return true;
}
#else
// The Windows build's Qt was made without its print support: the sheet is saved as PDF and
// printed from there.
bool QtDialogs::CanPrint() const { return false; }

bool QtDialogs::Print(QWidget* /*parent*/, int /*resolution*/,
                      const std::function<void(QPagedPaintDevice&)>& /*paint*/) {
  return false;
}
#endif

}  // namespace app
