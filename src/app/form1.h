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
class QMenuBar;
class QToolBar;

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
  // The status line under the lists: the database folder, or why no update can run there and what
  // to check; the IBPT table the database holds (while an update runs, the one it has read), its
  // version, key and validity; the last run's summary; what a save wrote. Wrapped at blanks, so
  // that no number is ever cut: it grows upwards, taking from the log list, when the text needs
  // more than its two lines.
  QLabel* sbStatus;
  // Below it, in colour, only while the table the database holds is expired or expires within a
  // week: how many days it has left or has been expired.
  QLabel* sbValidade;
  // Above the original controls: the menu bar with every action, and the toolbar with the main
  // ones, their words shown.
  QMenuBar* mbMenu;
  QToolBar* tbAcoes;
  // The log list's context menu: copy the selected lines (also Ctrl+C in the list), save the
  // problem report and the log, undo the last update.
  QMenu* pmLog;
  QAction* miCopiar;
  QAction* miSalvarRelatorio;
  QAction* miSalvarLog;
  QAction* miSimular;
  QAction* miDesfazer;
  // The menu bar's and the toolbar's own: choose a file and update (what the file field's button
  // does), the summary sheet, the NCM lookup, the database's history, quitting.
  QAction* miAtualizar;
  QAction* miSalvarResumo;
  // Only where this build can print (Dialogs::CanPrint).
  QAction* miImprimirResumo;
  QAction* miConsultarNcm;
  QAction* miHistorico;
  QAction* miSair;
  std::unique_ptr<tables::TTable> tbCadpro;
  std::unique_ptr<tables::TTable> tbCadNCM;
  std::string DatabasePath;
  // This user's own folder, where earlier versions left their undo backups (the user's data
  // folder unless a test says otherwise). Each update's backup goes to the database's history
  // (update/history_place.h), and here only when the database folder cannot take it.
  std::filesystem::path BackupRoot;
  // Every folder whose runs make up the database's history, the database's own first.
  std::vector<std::filesystem::path> HistoryRoots() const;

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
  // The database's runs and backups, newest first, in a box.
  void miHistoricoClick(QObject* Sender);

  // Says `text` in the status line, under the last run's summary, until the next run.
  void ShowNote(const QString& text);

  // The height the menu bar and the toolbar take above the original controls.
  int BarsHeight() const;
  // Enables each action only where it can act: the update, the dry run and the lookup need a
  // database location without a problem, the undo a backup, the saves something to save.
  void UpdateActions();

  // What the last update of this window did; empty before one ended, and after an undo.
  const std::optional<update::UpdateResult>& LastResult() const { return lastResult_; }
  // LastResult() is a dry run's: nothing was changed.
  bool LastResultIsDryRun() const { return lastWasDryRun_; }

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
  // database's history; reads only.
  void OpenNcmLookup();
  // "Resumo": asks for a file through the save dialog and writes there the summary sheet (PDF) of
  // the last update or dry run; nothing before one ended. A file that cannot be written is
  // reported naming it and the reason.
  void SaveSummarySheet();
  // "Imprimir resumo": the same sheet on a printer the operator chooses.
  void PrintSummarySheet();
  // ---- end of the tools ----

  // True while an update or an undo is running, its closing boxes included. A request to close
  // the window meanwhile is kept and carried out once it has ended.
  bool Busy() const { return busy_ > 0; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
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
  void BuildActions();
  void PlaceControls();
  void CloseWhenIdle();
  // During an update: lets the window system's events other than input through, at most once
  // per list repaint interval.
  void KeepAnswering();
  void ShowStatus();
  // Finds where the database is, or why it cannot be updated, for the status line.
  void CheckLocation();
  void ShowTableFacts(const update::TableFacts& facts);
  // The table the records beside the backups say the database holds, into the status line's table
  // part and its validity note (nothing when none is recorded).
  void ShowHeldTable();
  // The last update the records beside the backups tell of, in the status line's second line.
  void ShowLastUpdate();
  // Once per database: runs an earlier version kept in this user's folder, offered for moving
  // into the database's history.
  void OfferToMoveEarlierRuns();
  // The update `request` asks for (its file, and whether a dry run), into this window's backups.
  void RunUpdate(update::UpdateRequest request);
  // True when the file was written; false when the operator cancelled.
  bool SaveFile(const QString& title, const QString& filter, const QString& name,
                const std::string& bytes, QString& saved);
  // The dry run's warnings, as the command line's dry run gives them: into the log list and, when
  // there are any, one box.
  void ShowDryRunWarnings(const update::UpdateResult& result, bool outsideValidityAccepted);
  // What the saved log starts with: which run, on which database, with which table, when.
  std::string LogHeader() const;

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
  QString statusNote_;            // what the last save wrote, until the next run
  QString statusValidity_;        // the held table's days left or expired, when within a week
  bool statusExpired_ = false;    // the held table has expired
  int statusHeight_ = 0;          // what the status line's wrapped text needs
  int validityHeight_ = 0;        // what the validity note's needs
  // The last run whose lines the log list holds, for the saved log's header.
  enum class LogRun { None, Update, DryRun, Undo };
  LogRun logRun_ = LogRun::None;
  std::string logTable_;        // the table that run read or put back (Windows-1252)
  std::string runFile_;         // the IBPT file of the last update or dry run (Windows-1252)
  QString logTime_;             // when it began
  bool lastWasDryRun_ = false;  // lastResult_ is a dry run's
};

}  // namespace app
