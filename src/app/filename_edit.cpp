#include "app/filename_edit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>
#include <filesystem>
#include <system_error>

#include "app/dialogs.h"
#include "app/file_name_rules.h"

namespace app {
namespace {

bool IsExistingFile(const std::string& name) {
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::u8path(name), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool IsExistingFolder(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::u8path(name), error);
}

}  // namespace

FilenameEdit::FilenameEdit(Dialogs& dialogs, QWidget* parent)
    : QLineEdit(parent), dialogs_(dialogs), button_(new QToolButton(this)) {
  setAcceptDrops(false);
  // A thin single line around the box, no 3-D edge.
  setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid black; padding: 0px; }"));
  button_->setObjectName("Button");
  button_->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  button_->setCursor(Qt::ArrowCursor);
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setAutoRaise(false);
  QObject::connect(button_, &QToolButton::clicked, this, [this] { Browse(); });
  PlaceButton();
}

std::string FilenameEdit::Utf8Text() const { return text().toStdString(); }

void FilenameEdit::SetUtf8Text(std::string_view text) {
  setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void FilenameEdit::SetButtonWidth(int width) {
  buttonWidth_ = width;
  PlaceButton();
}

void FilenameEdit::PlaceButton() {
  const int frame = hasFrame() ? 1 : 0;
  button_->setGeometry(width() - frame - buttonWidth_, frame, buttonWidth_, height() - 2 * frame);
  setTextMargins(0, 0, buttonWidth_, 0);
}

void FilenameEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceButton();
}

// Nothing dropped onto the field is taken, text or file.
void FilenameEdit::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }
void FilenameEdit::dragMoveEvent(QDragMoveEvent* event) { event->ignore(); }
void FilenameEdit::dropEvent(QDropEvent* event) { event->ignore(); }

void FilenameEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
    Browse();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void FilenameEdit::Browse() {
  // The text becomes a name: itself when it names an existing file, else its first element.
  const std::string text = Utf8Text();
  std::string name = IsExistingFile(text) ? text : FirstCommandLineElement(text);
  if (IsValidFileName(name)) {
    const std::string folder = FolderPart(name);
    if (!folder.empty() && IsExistingFolder(folder)) initialFolder_ = folder;
    if (EndsWithSeparator(name)) name.clear();
    presetName_ = name;
  }
  OpenFileRequest request;
  request.title = QStringLiteral("Browse");
  request.filter = QString::fromStdString(filter_);
  // The stored folder stays as it is: it is where the dialog starts on machines that have it.
  request.initialFolder = StartingFolder(QString::fromStdString(initialFolder_));
  request.fileName = QString::fromStdString(presetName_);
  QString chosen;
  bool action = dialogs_.OpenFile(window(), request, chosen);
  if (action) name = chosen.toStdString();

  if (isEnabled() && isVisible()) setFocus();
  if (onAfterDialog_) {
    try {
      onAfterDialog_(this, name, action);
    } catch (...) {
      // What the handler raised ends its work here; the field keeps the text the handler left.
      if (!onException_) throw;
      onException_(std::current_exception());
      return;
    }
  }
  if (action) {
    SetUtf8Text(QuotedWhenItHoldsABlank(name));
    initialFolder_ = FolderPart(name);
    presetName_ = name;
  }
}

}  // namespace app
