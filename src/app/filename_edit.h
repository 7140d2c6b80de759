#pragma once

#include <QLineEdit>
#include <exception>
#include <functional>
#include <string>

class QToolButton;

namespace app {

class Dialogs;

// The file-name field: an edit box with a browse button inside its right end. The button, or
// Alt+Down in the box, opens the open-file dialog; when the dialog closes, accepted or not,
// OnAfterDialog fires with the name and whether it was accepted, both by reference, and the field
// reads them back. Typing only edits the text; drops are refused. Texts are UTF-8, so that a name
// keeps every character of the file's own.
class FilenameEdit : public QLineEdit {
 public:
  using AfterDialogHandler = std::function<void(QObject* sender, std::string& name, bool& action)>;
  using ExceptionHandler = std::function<void(std::exception_ptr)>;

  FilenameEdit(Dialogs& dialogs, QWidget* parent = nullptr);

  void SetOnAfterDialog(AfterDialogHandler handler) { onAfterDialog_ = std::move(handler); }
  // Receives what the handler raised; the edge where Qt's event loop must not see it.
  void SetExceptionHandler(ExceptionHandler handler) { onException_ = std::move(handler); }

  void SetFilter(std::string filter) { filter_ = std::move(filter); }
  const std::string& InitialFolder() const { return initialFolder_; }
  void SetInitialFolder(std::string folder) { initialFolder_ = std::move(folder); }

  std::string Utf8Text() const;
  void SetUtf8Text(std::string_view text);

  // Width of the browse button in pixels (the typed text stops before it).
  void SetButtonWidth(int width);
  QToolButton* Button() const { return button_; }

  // What clicking the button does: opens the dialog and fires OnAfterDialog.
  void Browse();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void PlaceButton();

  Dialogs& dialogs_;
  QToolButton* button_;
  int buttonWidth_ = 21;
  std::string filter_ = "*.csv";
  std::string initialFolder_;
  std::string presetName_;  // the dialog's file name box keeps it between openings
  AfterDialogHandler onAfterDialog_;
  ExceptionHandler onException_;
};

}  // namespace app
