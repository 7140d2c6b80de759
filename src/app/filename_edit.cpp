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
#include "app/text_conversion.h"
#include "update/ibpt_file.h"

namespace app {
namespace {

bool IsExistingFile(const std::string& name) {
  std::error_code error;
  const auto status = std::filesystem::status(update::NativePath(name), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool IsExistingFolder(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_directory(update::NativePath(name), error);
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

std::string FilenameEdit::Cp1252Text() const { return ToCp1252(text()); }

void FilenameEdit::SetCp1252Text(std::string_view text) { setText(FromCp1252(text)); }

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
  const std::string text = Cp1252Text();
  std::string name = IsExistingFile(text) ? text : FirstCommandLineElement(text);
  if (IsValidFileName(name)) {
    const std::string folder = FolderPart(name);
    if (!folder.empty() && IsExistingFolder(folder)) initialFolder_ = folder;
    if (EndsWithSeparator(name)) name.clear();
    presetName_ = name;
  }
  OpenFileRequest request;
  request.title = QStringLiteral("Browse");
  request.filter = FromCp1252(filter_);
  // The stored folder stays as it is: it is where the dialog starts on machines that have it.
  request.initialFolder = StartingFolder(FromCp1252(initialFolder_));
  request.fileName = FromCp1252(presetName_);
  QString chosen;
  bool action = dialogs_.OpenFile(window(), request, chosen);
  if (action) name = ToCp1252(chosen);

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
    SetCp1252Text(QuotedWhenItHoldsABlank(name));
    initialFolder_ = FolderPart(name);
    presetName_ = name;
  }
}

}  // namespace app
