#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QPagedPaintDevice;
class QWidget;

// Every modal box the window opens goes through this, so that tests answer them without a modal
// loop. Texts are for display (already converted from Windows-1252).
namespace app {

struct OpenFileRequest {
  QString title;          // "Browse"
  QString filter;         // shown and matched as given, "*.csv"
  QString initialFolder;  // where the dialog starts; an existing folder
  QString fileName;       // preset in the dialog's file name box; may be empty
};

struct SaveFileRequest {
  QString title;
  QString filter;         // "Arquivos CSV (*.csv)"
  QString initialFolder;  // where the dialog starts; an existing folder
  QString fileName;       // preset in the name box
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The open-file dialog, which checks neither that the typed name nor its folder exists. True
  // when accepted, with `chosen` the full path in the system's notation.
  virtual bool OpenFile(QWidget* parent, const OpenFileRequest& request, QString& chosen) = 0;

  // The save-file dialog, which asks before replacing an existing file. True when accepted, with
  // `chosen` the full path in the system's notation.
  virtual bool SaveFile(QWidget* parent, const SaveFileRequest& request, QString& chosen) = 0;

  // The error box: stop icon, one OK button.
  virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;

  // A message: no icon, one OK button that Enter and Esc both press, centred on the screen.
  virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text) = 0;

  // A question with Yes and No, No the default (Enter) and the answer to Esc. True for Yes.
  virtual bool Question(QWidget* parent, const QString& caption, const QString& text) = 0;

  // Lines to read, one a row, in a box of their own with one close button that Enter and Esc
  // both press.
  virtual void ShowList(QWidget* parent, const QString& caption, const QStringList& lines) = 0;

  // Whether this build can print (Qt's print support was there when it was built).
  virtual bool CanPrint() const = 0;
  // The system's print dialog; once accepted, `paint` draws on the chosen printer, whose pages
  // are A4 without margins at `resolution` dots per inch. False when cancelled or unable to print.
  virtual bool Print(QWidget* parent, int resolution,
                     const std::function<void(QPagedPaintDevice&)>& paint) = 0;
};

// Where an open-file dialog asked to start in `folder` starts: the folder itself when it exists on
// this machine, otherwise the user's Documents folder, or the home folder when there is none.
QString StartingFolder(const QString& folder);

// The real boxes, Qt's own.
class QtDialogs : public Dialogs {
 public:
  bool OpenFile(QWidget* parent, const OpenFileRequest& request, QString& chosen) override;
  bool SaveFile(QWidget* parent, const SaveFileRequest& request, QString& chosen) override;
  bool CanPrint() const override;
  bool Print(QWidget* parent, int resolution,
             const std::function<void(QPagedPaintDevice&)>& paint) override;
  void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
  void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override;
  bool Question(QWidget* parent, const QString& caption, const QString& text) override;
  void ShowList(QWidget* parent, const QString& caption, const QStringList& lines) override;
};

}  // namespace app
