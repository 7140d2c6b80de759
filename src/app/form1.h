#pragma once

#include <QWidget>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tables/table.h"
#include "update/tax_update.h"

class QAction;
class QLabel;
class QMenu;

namespace app {

class Dialogs;
class FilenameEdit;
class TListBox;

// The program's one window: the label, the file field edArquivo, the progress list lb1, the log
// list lb2, the two table components and DatabasePath, with the event handlers that drive the
// update. Creating it runs FormCreate; showing it runs FormShow; closing it runs FormClose. Each
// handler's failure is shown in the error box at the edge where Qt called in.
class TForm1 : public QWidget {
 public:
  enum class CloseAction { None, Hide, Free, Minimize };

  // `dialogs` answers every box and the file dialog; it must outlive the window.
  explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);
  ~TForm1() override;

  // Components, named as the program names them.
  QLabel* Label1;
  FilenameEdit* edArquivo;
  TListBox* lb1;
  TListBox* lb2;
  // The status line under the lists: the database folder; the IBPT table's version, key and
  // validity once the update has read it; the last update's summary.
  QLabel* sbStatus;
  // The log list's context menu: copy the selected lines (also Ctrl+C in the list), save the
  // problem report and the log, undo the last update.
  QMenu* pmLog;
  QAction* miCopiar;
  QAction* miSalvarRelatorio;
  QAction* miSalvarLog;
  QAction* miSimular;
  QAction* miDesfazer;
  std::unique_ptr<tables::TTable> tbCadpro;
  std::unique_ptr<tables::TTable> tbCadNCM;
  std::string DatabasePath;
  // Where each update leaves its undo backup (the user's data folder unless a test says otherwise).
  std::filesystem::path BackupRoot;

  // Event handlers. What they raise reaches the caller.
  void FormCreate(QObject* Sender);
  void FormShow(QObject* Sender);
  void FormClose(QObject* Sender, CloseAction& Action);
  void edArquivoAfterDialog(QObject* Sender, std::string& Name, bool& Action);
  // Asks, then puts back what the newest update of this database replaced, from its undo backup.
  void miDesfazerClick(QObject* Sender);
  void miSimularClick(QObject* Sender);
  // The log list's selected lines to the clipboard, one per line.
  void miCopiarClick(QObject* Sender);
  // Ask for a file through the save dialog and write the last update's problem report (the same
  // CSV as the command line's) or the log list's lines (UTF-8). A file that cannot be written is
  // reported naming it and the reason.
  void miSalvarRelatorioClick(QObject* Sender);
  void miSalvarLogClick(QObject* Sender);

  // What the last update of this window did; empty before one ended, and after an undo.
  const std::optional<update::UpdateResult>& LastResult() const { return lastResult_; }

  void GetFileVersion(const std::string& fileName, std::string& version);

  // The application's title (Windows-1252): the caption of every box.
  const std::string& ApplicationTitle() const { return applicationTitle_; }
  // What ends the application after FormClose; quits Qt's event loop unless replaced.
  void SetTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }
  // The window font's height in pixels; positions and sizes were drawn for 13.
  int FontHeight() const { return fontHeight_; }
  // A design measure in pixels at the running font height.
  int Scaled(int pixels) const;

  // The error box for what a handler raised: stop icon, OK, the application's title as caption.
  void ShowException(std::exception_ptr error);

  // ---- The operator's tools beyond the original (form1_tools.cpp) ----
  // "Consultar NCM": the lookup dialog on this window's database, the descriptions from the
  // records under BackupRoot; reads only.
  void OpenNcmLookup();
  // "Resumo": asks for a file through the save dialog and writes there the summary sheet (PDF) of
  // the last update or dry run; nothing before one ended. A file that cannot be written is
  // reported naming it and the reason.
  void SaveSummarySheet();
  // ---- end of the tools ----

  // True while an update or an undo is running, its closing boxes included. A request to close
  // the window meanwhile is kept and carried out once it has ended.
  bool Busy() const { return busy_ > 0; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Placement {
    QWidget* widget;
    QRect design;  // at 13-pixel font height, in the design client area
    bool anchoredRight;
    bool anchoredBottom;
    bool followsBottom = false;  // keeps its height and its distance from the bottom edge
  };

  class BusyScope;
  class InputHold;
  class Questions;

  void BuildControls();
  void PlaceControls();
  void CloseWhenIdle();
  // During an update: lets the window system's events other than input through, at most once
  // per list repaint interval.
  void KeepAnswering();
  void ShowStatus();
  // Finds where the database is, or why it cannot be updated, for the status line.
  void CheckLocation();
  void ShowTableFacts(const update::TableFacts& facts);
  // The last update the records beside the backups tell of, in the status line's second line.
  void ShowLastUpdate();
  // The update `request` asks for (its file, and whether a dry run), into this window's backups.
  void RunUpdate(update::UpdateRequest request);
  void SaveFile(const QString& title, const QString& filter, const QString& name,
                const std::string& bytes);

  Dialogs& dialogs_;
  std::string applicationTitle_;
  std::function<void()> terminate_;
  int fontHeight_ = 13;
  std::vector<Placement> placements_;
  bool shownBefore_ = false;
  int busy_ = 0;
  bool closePending_ = false;
  InputHold* inputHold_ = nullptr;  // set while an update or an undo runs
  bool answering_ = false;
  std::chrono::steady_clock::time_point lastAnswer_{};
  std::optional<update::UpdateResult> lastResult_;
  QString statusDatabase_;        // the database folder, or why there is none to update
  bool statusProblem_ = false;    // statusDatabase_ says why the location cannot be updated
  std::string databaseAsStored_;  // the registry's value with its letters as written
  QString statusTable_;           // the IBPT table's facts
  QString statusSummary_;         // the last update's summary, or why it did not run
};

}  // namespace app
