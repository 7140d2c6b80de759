#include "app/form1.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <initializer_list>
#include <optional>

#include "app/dialogs.h"
#include "app/file_name_rules.h"
#include "app/filename_edit.h"
#include "app/list_box.h"
#include "app/text_conversion.h"
#include "messages/message.h"
#include "platform/backup_folder.h"
#include "platform/cp1252.h"
#include "platform/decimal_separator.h"
#include "platform/local_time.h"
#include "platform/program_file.h"
#include "platform/registry.h"
#include "platform/registry_value.h"
#include "platform/version_info.h"
#include "tables/database_location.h"
#include "tables/declarations.h"
#include "update/database_path.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/output_file.h"
#include "update/retail_refusal.h"
#include "update/tax_update.h"
#include "update/text.h"
#include "update/undo_backup.h"
#include "update/undo_records.h"
#include "update/undo_restore.h"
#include "update/update_status.h"

namespace app {
namespace {

// Stored with the window; seen only when start-up does not reach the steps that replace them.
constexpr const char* kStoredTitle = "Pelmarin";
constexpr const char* kStoredDatabaseName = "D:\\( Testes )\\( Vistrano Teste )";

using messages::Id;

// The window speaks the shop's language whatever the system's: every text it shows comes worded in
// Portuguese from the catalogue (Windows-1252).
std::string Portuguese(const messages::Message& message) {
  return message.Worded(messages::Language::Portuguese);
}

std::string Portuguese(Id id, std::vector<std::pair<std::string, std::string>> facts = {}) {
  return Portuguese(messages::Say(id, std::move(facts)));
}

QString Said(Id id, std::vector<std::pair<std::string, std::string>> facts = {}) {
  return FromCp1252(Portuguese(id, std::move(facts)));
}

// A part of a message that is there only when `present`; nothing in its place otherwise.
messages::Fact Optional(std::string name, bool present, messages::Message part) {
  return present ? messages::Wrapped(std::move(name), std::move(part))
                 : messages::Text(std::move(name), "");
}

constexpr int kDesignFontHeight = 13;
// The lists were drawn for 742 x 378; the status line below them adds its height and a margin.
constexpr QRect kDesignStatus{16, 374, 705, 28};
constexpr QSize kDesignClient{742, 412};

// The families asked for, best first. On Windows only a family the system has, else its own GUI
// font: under Wine neither "MS Sans Serif" nor "Arial" exists unless Wine's own fonts are
// installed, and the Linux stand-ins that Wine finds among the host's fonts are drawn by its GDI
// with glyphs missing (Liberation Sans's capital "I" at 11 pixels comes back empty), whereas the
// GUI font is the one Wine's own controls are drawn with.
QStringList Families(std::initializer_list<const char*> wanted,
                     std::initializer_list<const char*> standIns) {
  QStringList families;
  for (const char* family : wanted) families << QString::fromLatin1(family);
#ifdef _WIN32
  (void)standIns;
  for (const QString& family : families) {
    if (QFontDatabase::hasFamily(family)) return {family};
  }
  return {QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()};
#else
  for (const char* family : standIns) families << QString::fromLatin1(family);
  return families;
#endif
}

// "MS Sans Serif" 8 points is 11 pixels high at 96 pixels per inch; where it is missing the
// nearest sans-serif of about its width stands in.
QFont WindowFont() {
  QFont font;
  font.setFamilies(Families({"MS Sans Serif", "Microsoft Sans Serif"},
                            {"Liberation Sans", "Arial", "DejaVu Sans"}));
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont FieldFont() {
  QFont font;
  font.setFamilies(Families({"Arial"}, {"Liberation Sans", "DejaVu Sans"}));
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The final message box of an update, after the lists show their last lines and the input that
// came during the update is gone.
class WindowMessages : public update::MessageSink {
 public:
  WindowMessages(TForm1& form, Dialogs& dialogs, TListBox& progress, TListBox& log,
                 std::function<void()> beforeBox)
      : form_(form),
        dialogs_(dialogs),
        progress_(progress),
        log_(log),
        beforeBox_(std::move(beforeBox)) {}
  void ShowMessage(const std::string& text) override {
    progress_.Flush();
    log_.Flush();
    beforeBox_();
    dialogs_.ShowMessage(&form_, FromCp1252(form_.ApplicationTitle()), FromCp1252(text));
  }

 private:
  TForm1& form_;
  Dialogs& dialogs_;
  TListBox& progress_;
  TListBox& log_;
  std::function<void()> beforeBox_;
};

std::string DateOrUnknown(const std::optional<std::chrono::year_month_day>& date,
                          const std::string& text) {
  if (date) return update::DateText(*date);
  return text.empty() ? std::string("?") : text;
}

// "Tabela IBPT SP, vers\xE3o 26.1.E, chave 0A1B2C, vig\xEAncia 20/02/2026 a 31/03/2026"
// (Windows-1252).
std::string TableFactsText(const update::TableFacts& facts) {
  const std::string state = facts.state.empty() ? std::string() : " " + facts.state;
  if (facts.version.empty() && facts.key.empty() && !facts.validFrom && !facts.validUntil) {
    return Portuguese(Id::WindowTableFactsNone, {{"state", state}});
  }
  const bool dated = facts.validFrom || facts.validUntil;
  return Portuguese(messages::Message(
      Id::WindowTableFacts,
      {messages::Text("state", state),
       Optional("version", !facts.version.empty(),
                messages::Say(Id::WindowFactVersion, {{"version", facts.version}})),
       Optional("key", !facts.key.empty(), messages::Say(Id::WindowFactKey, {{"key", facts.key}})),
       Optional(
           "validity", dated,
           messages::Say(Id::WindowFactValidity,
                         {{"from", DateOrUnknown(facts.validFrom, facts.validFromText)},
                          {"until", DateOrUnknown(facts.validUntil, facts.validUntilText)}}))}));
}

std::string SummaryText(const update::UpdateCounters& counters, bool dryRun) {
  return Portuguese(dryRun ? Id::WindowDryRunSummary : Id::WindowSummary,
                    {{"updated", std::to_string(counters.productsUpdated)},
                     {"changed", std::to_string(counters.productsChanged)},
                     {"withoutNcm", std::to_string(counters.productsWithoutNcm)},
                     {"notFound", std::to_string(counters.productsNotFound)},
                     {"ncm", std::to_string(counters.ncmStored)},
                     {"skipped", std::to_string(counters.linesSkipped)}}) +
         (counters.linesMixingMarks == 0
              ? std::string()
              : Portuguese(Id::WindowLinesMixingMarks,
                           {{"count", std::to_string(counters.linesMixingMarks)}}));
}

// The log as a text file: UTF-8 with a byte-order mark and CRLF, like the problem report, so that
// Notepad and spreadsheet programs alike read the accents.
std::string LogText(const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";
  for (const std::string& line : lines) text += platform::Cp1252ToUtf8(line) + "\r\n";
  return text;
}

// A name for a saved file that sorts by time and never meets an earlier one by chance.
QString TimedName(const char* stem, const char* extension) {
  return QString::fromLatin1(stem) +
         QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss")) +
         QString::fromLatin1(extension);
}

// The last lines are painted however the update ends, before any error box.
class FlushOnExit {
 public:
  FlushOnExit(TListBox& a, TListBox& b) : a_(a), b_(b) {}
  ~FlushOnExit() {
    a_.Flush();
    b_.Flush();
  }
  FlushOnExit(const FlushOnExit&) = delete;
  FlushOnExit& operator=(const FlushOnExit&) = delete;

 private:
  TListBox& a_;
  TListBox& b_;
};

QString PathText(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

std::filesystem::path QtPath(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

// The folder the tables are in, as the engine finds it (letter case matched, alias followed);
// the location as given when it leads nowhere.
QString DatabaseFolderText(const std::string& databasePath) {
  try {
    return PathText(
        tables::ResolveDatabaseFolder(databasePath, "CADNCM.DB", tables::DefaultAliasFiles()));
  } catch (const std::exception&) {
    return FromCp1252(databasePath);
  }
}

// A backup's time as the operator reads dates, "17/12/2026 14:05:09".
QString BackupTimeText(const std::string& time) {
  const QString stored = QString::fromStdString(time);
  const QDateTime parsed = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return parsed.isValid() ? parsed.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : stored;
}

}  // namespace

// While an update or an undo runs, input aimed at this window is dropped wherever it comes from:
// the window system's is delivered by the event processing between repaints, and once more before
// any box, and thrown away here, so that a key pressed during a long update neither answers the
// final box nor starts something once it has ended. A close request is no input; it is kept for
// the end.
class TForm1::InputHold : public QObject {
 public:
  explicit InputHold(TForm1& form) : form_(form) {
    form_.inputHold_ = this;
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~InputHold() override {
    DropPendingInput();
    QCoreApplication::instance()->removeEventFilter(this);
    form_.inputHold_ = nullptr;
  }
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

  // Delivers what came since the last repaint, input included, so that the input meets the filter
  // before a box is there to take it.
  void DropPendingInput() { QCoreApplication::processEvents(); }

  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!IsInput(event->type()) || !IsOurs(receiver)) return false;
    // Accepted, the override keeps the shortcut map from firing an action for the key.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    return true;
  }

 private:
  static bool IsInput(QEvent::Type type) {
    switch (type) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::TabletMove:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
      case QEvent::InputMethod:
        return true;
      default:
        return false;
    }
  }

  // The window, its controls and its actions; a box the window opens is a window of its own.
  bool IsOurs(QObject* receiver) const {
    if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget->window() == &form_;
    if (auto* window = qobject_cast<QWindow*>(receiver)) return window == form_.windowHandle();
    for (QObject* o = receiver; o != nullptr; o = o->parent()) {
      if (o == &form_) return true;
    }
    return false;
  }

  TForm1& form_;
};

// The questions the update may ask, and the table it has read for the status line.
class TForm1::Questions : public update::UpdateQuestions {
 public:
  Questions(TForm1& form, std::string fileName) : form_(form), fileName_(std::move(fileName)) {}

  void TableRead(const update::TableFacts& facts, update::Validity /*validity*/) override {
    form_.ShowTableFacts(facts);
  }

  bool UseTableOutsideValidity(const update::TableFacts& facts, update::Validity validity,
                               std::chrono::year_month_day today) override {
    const std::string text = Portuguese(messages::Message(
        validity == update::Validity::Expired ? Id::WindowExpiredQuestion
                                              : Id::WindowNotYetValidQuestion,
        {messages::Text("file", fileName_),
         Optional("version", !facts.version.empty(),
                  messages::Say(Id::WindowQuestionVersion, {{"version", facts.version}})),
         messages::Text("from", DateOrUnknown(facts.validFrom, facts.validFromText)),
         messages::Text("until", DateOrUnknown(facts.validUntil, facts.validUntilText)),
         messages::Text("today", update::DateText(today))}));
    if (form_.inputHold_ != nullptr) form_.inputHold_->DropPendingInput();
    declined_ =
        !form_.dialogs_.Question(&form_, FromCp1252(form_.applicationTitle_), FromCp1252(text));
    return !declined_;
  }

  bool RetailSystemClosedEverywhere(const std::filesystem::path& folder,
                                    const std::string& lockFiles) override {
    const std::string text = Portuguese(messages::Message(
        Id::WindowRetailClosedQuestion,
        {messages::Wrapped("lockFiles", update::RetailLockFilesText(folder, lockFiles))}));
    if (form_.inputHold_ != nullptr) form_.inputHold_->DropPendingInput();
    declined_ =
        !form_.dialogs_.Question(&form_, FromCp1252(form_.applicationTitle_), FromCp1252(text));
    return !declined_;
  }

  bool UseTableUnlikeLast(const update::TableConcern& concern) override {
    if (form_.inputHold_ != nullptr) form_.inputHold_->DropPendingInput();
    declined_ = !form_.dialogs_.Question(&form_, FromCp1252(form_.applicationTitle_),
                                         FromCp1252(Portuguese(update::ConcernQuestion(concern))));
    return !declined_;
  }

  bool Declined() const { return declined_; }

 private:
  TForm1& form_;
  std::string fileName_;
  bool declined_ = false;
};

// Spans an update or an undo with its closing boxes. A close request that came meanwhile is
// carried out from the event loop once nothing runs, so that the last box is seen first; a change
// of the regional settings waits too, so that one run reads every number with one separator.
class TForm1::BusyScope {
 public:
  explicit BusyScope(TForm1& form) : form_(form) { ++form_.busy_; }
  ~BusyScope() {
    if (--form_.busy_ == 0 && form_.closePending_) form_.CloseWhenIdle();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TForm1& form_;
  platform::DecimalSeparatorFreeze separator_;
};

TForm1::TForm1(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      Label1(new QLabel(this)),
      edArquivo(new FilenameEdit(dialogs, this)),
      lb1(new TListBox(this)),
      lb2(new TListBox(this)),
      sbStatus(new QLabel(this)),
      pmLog(new QMenu(this)),
      miCopiar(new QAction(this)),
      miSalvarRelatorio(new QAction(this)),
      miSalvarLog(new QAction(this)),
      miSimular(new QAction(this)),
      miDesfazer(new QAction(this)),
      tbCadpro(tables::MakeCadpro()),
      tbCadNCM(tables::MakeCadNCM()),
      BackupRoot(platform::DefaultBackupFolder()),
      dialogs_(dialogs),
      applicationTitle_(platform::ApplicationTitle(
          ToCp1252(QString::fromStdString(platform::ProgramFilePath())))),
      terminate_([] { QCoreApplication::quit(); }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kStoredTitle));
  tbCadpro->SetDatabaseName(kStoredDatabaseName);
  tbCadNCM->SetDatabaseName(kStoredDatabaseName);
  BuildControls();
  ShowStatus();
  try {
    FormCreate(this);
  } catch (...) {
    ShowException(std::current_exception());
  }
}

TForm1::~TForm1() = default;

int TForm1::Scaled(int pixels) const {
  // Rounded to the nearest pixel, halves away from zero.
  const int product = pixels * fontHeight_;
  return product >= 0 ? (product + kDesignFontHeight / 2) / kDesignFontHeight
                      : -((-product + kDesignFontHeight / 2) / kDesignFontHeight);
}

void TForm1::BuildControls() {
  const QFont font = WindowFont();
  // Boxes, menus and dialogs opened over the window take its font too.
  setAttribute(Qt::WA_WindowPropagation);
  setFont(font);
  fontHeight_ = QFontMetrics(font).height();

  QPalette background = palette();
  background.setColor(QPalette::Window, background.color(QPalette::Button));
  setPalette(background);
  setAutoFillBackground(true);

  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setText(FromCp1252("Selecione o Arq. IBPT :"));
  QFont bold = font;
  bold.setBold(true);
  Label1->setFont(bold);

  edArquivo->setObjectName(QStringLiteral("edArquivo"));
  edArquivo->setFont(FieldFont());
  edArquivo->SetFilter("*.csv");
  edArquivo->SetInitialFolder("c:\\_NFe\\xmls");
  edArquivo->SetButtonWidth(Scaled(21));
  edArquivo->SetOnAfterDialog([this](QObject* sender, std::string& name, bool& action) {
    BusyScope busy(*this);
    edArquivoAfterDialog(sender, name, action);
  });
  edArquivo->SetExceptionHandler([this](std::exception_ptr error) {
    BusyScope busy(*this);
    ShowException(error);
  });

  lb1->setObjectName(QStringLiteral("lb1"));
  lb2->setObjectName(QStringLiteral("lb2"));

  lb2->SetExtendedSelection(true);

  sbStatus->setObjectName(QStringLiteral("sbStatus"));
  sbStatus->setTextFormat(Qt::PlainText);
  sbStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  sbStatus->setFocusPolicy(Qt::NoFocus);

  pmLog->setObjectName(QStringLiteral("pmLog"));
  const std::pair<QAction*, Id> items[] = {{miCopiar, Id::WindowMenuCopy},
                                           {miSalvarRelatorio, Id::WindowMenuSaveReport},
                                           {miSalvarLog, Id::WindowMenuSaveLog},
                                           {miSimular, Id::WindowMenuDryRun},
                                           {miDesfazer, Id::WindowMenuUndo}};
  for (const auto& [item, text] : items) {
    item->setText(Said(text));
    pmLog->addAction(item);
  }
  miCopiar->setObjectName(QStringLiteral("miCopiar"));
  miSalvarRelatorio->setObjectName(QStringLiteral("miSalvarRelatorio"));
  miSalvarLog->setObjectName(QStringLiteral("miSalvarLog"));
  miSimular->setObjectName(QStringLiteral("miSimular"));
  miDesfazer->setObjectName(QStringLiteral("miDesfazer"));
  pmLog->insertSeparator(miSalvarRelatorio);
  pmLog->insertSeparator(miSimular);
  // Ctrl+C copies where the log list has the focus, as in any list.
  miCopiar->setShortcut(QKeySequence::Copy);
  miCopiar->setShortcutContext(Qt::WidgetShortcut);
  lb2->addAction(miCopiar);
  lb2->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position comes in the coordinates of the list's viewport.
  QObject::connect(lb2, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    miSalvarRelatorio->setEnabled(lastResult_.has_value());
    pmLog->popup(lb2->viewport()->mapToGlobal(at));
  });
  const std::pair<QAction*, void (TForm1::*)(QObject*)> handlers[] = {
      {miCopiar, &TForm1::miCopiarClick},
      {miSalvarRelatorio, &TForm1::miSalvarRelatorioClick},
      {miSalvarLog, &TForm1::miSalvarLogClick},
      {miSimular, &TForm1::miSimularClick},
      {miDesfazer, &TForm1::miDesfazerClick}};
  for (const auto& [item, handler] : handlers) {
    QObject::connect(item, &QAction::triggered, this, [this, item = item, handler = handler] {
      if (Busy()) return;  // never inside an update or an undo
      BusyScope busy(*this);
      try {
        (this->*handler)(item);
      } catch (...) {
        ShowException(std::current_exception());
      }
    });
  }
  for (TListBox* list : {lb1, lb2}) {
    list->setFont(font);
    list->SetItemHeight(Scaled(13));
    list->SetAfterRepaint([this] { KeepAnswering(); });
  }

  placements_ = {
      {Label1, QRect(12, 16, 135, 13), false, false},
      {edArquivo, QRect(152, 12, 569, 21), true, false},
      {lb1, QRect(16, 48, 705, 15), true, false},
      {lb2, QRect(16, 72, 705, 296), true, true},
      {sbStatus, kDesignStatus, true, false, true},
  };
  setTabOrder(edArquivo, lb1);
  setTabOrder(lb1, lb2);
  // The window keeps its size whatever the font; only the controls scale.
  resize(kDesignClient);
  PlaceControls();
}

void TForm1::PlaceControls() {
  const QSize designClient(Scaled(kDesignClient.width()), Scaled(kDesignClient.height()));
  for (const Placement& p : placements_) {
    QRect r(Scaled(p.design.x()), Scaled(p.design.y()), Scaled(p.design.width()),
            Scaled(p.design.height()));
    if (p.anchoredRight) r.setWidth(std::max(0, r.width() + width() - designClient.width()));
    if (p.anchoredBottom) r.setHeight(std::max(0, r.height() + height() - designClient.height()));
    if (p.followsBottom) r.moveTop(r.top() + height() - designClient.height());
    p.widget->setGeometry(r);
  }
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
  // The room for the folder name changed with the window.
  ShowStatus();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // restored from the taskbar: no show event of the window's own
  try {
    FormShow(this);
  } catch (...) {
    ShowException(std::current_exception());
  }
  if (!shownBefore_) {
    shownBefore_ = true;
    if (QScreen* shownOn = screen()) {
      move(shownOn->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Ending the program in the middle of an update would leave its work half done.
  if (Busy()) {
    closePending_ = true;
    event->ignore();
    return;
  }
  closePending_ = false;
  CloseAction action = CloseAction::Hide;
  try {
    FormClose(this, action);
  } catch (...) {
    // The window stays open, and the application is not told to end.
    ShowException(std::current_exception());
    event->ignore();
    return;
  }
  event->accept();
}

void TForm1::CloseWhenIdle() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Still busy: the scope that ends it asks again.
        if (!Busy() && closePending_) close();
      },
      Qt::QueuedConnection);
}

void TForm1::ShowException(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = messages::FailureText(e, messages::Language::Portuguese);
  } catch (...) {
    message = Portuguese(Id::UnexpectedFailure);
  }
  dialogs_.ShowError(this, FromCp1252(applicationTitle_),
                     FromCp1252(update::ErrorBoxText(message)));
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  std::string version;
  GetFileVersion(platform::ProgramFilePath(), version);
  setWindowTitle(FromCp1252("Colbrena - Pelmarin - V." + version));
}

void TForm1::FormShow(QObject* /*Sender*/) {
  const std::string path = update::ReadDatabasePath();
  DatabasePath = path;
  tbCadpro->SetDatabaseName(DatabasePath);
  tbCadNCM->SetDatabaseName(DatabasePath);
  databaseAsStored_ = path;
  try {
    platform::ReadRegistryString(update::kRegistryKey, update::kRegistryValue, databaseAsStored_,
                                 platform::LetterCase::AsStored);
  } catch (const std::exception&) {
    // Read once already: the raised text will do.
  }
  CheckLocation();
  ShowLastUpdate();
  ShowStatus();
}

void TForm1::ShowLastUpdate() {
  const std::vector<update::RunRecord> runs = update::ListRuns(BackupRoot, DatabasePath);
  // The dialog starts where the shop keeps its tables: the folder of the last one an update used,
  // where next month's is most likely saved.
  if (!runs.empty()) {
    const std::string folder = FolderPart(runs.front().manifest.ibptFile);
    if (!folder.empty() && QFileInfo(FromCp1252(folder)).isDir()) {
      edArquivo->SetInitialFolder(folder);
    }
  }
  const update::TablesHistory history = update::HistoryOf(runs);
  statusSummary_ = FromCp1252(update::LastUpdateLine(history, platform::LocalToday()));
}

void TForm1::CheckLocation() {
  using Kind = update::LocationProblem::Kind;
  const std::optional<update::LocationProblem> problem = update::FindLocationProblem(DatabasePath);
  statusProblem_ = problem.has_value();
  if (!problem) {
    statusDatabase_ = DatabaseFolderText(DatabasePath);
    return;
  }
  // The registry raises a to z; a name the operator must find is shown as it was written.
  const std::string asWritten = platform::UpperCaseAsciiLetters(databaseAsStored_) == DatabasePath
                                    ? databaseAsStored_
                                    : DatabasePath;
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + update::kRegistryKey;
  std::string text;
  switch (problem->kind) {
    case Kind::NoRegistryKey:
      text = Portuguese(Id::WindowNoRegistryKey, {{"key", key}});
      break;
    case Kind::NoRegistryValue:
      text = Portuguese(Id::WindowNoRegistryValue, {{"key", key}});
      break;
    case Kind::Blank:
      text = Portuguese(Id::WindowBlankRegistryValue);
      break;
    case Kind::UnknownAlias:
      text = Portuguese(Id::WindowUnknownAlias, {{"name", asWritten}});
      break;
    case Kind::NoFolder:
      text = Portuguese(Id::WindowNoFolder, {{"name", asWritten}});
      break;
    case Kind::NoTable:
      text = Portuguese(Id::WindowNoTable, {{"folder", ToCp1252(PathText(problem->folder))},
                                            {"table", problem->detail}});
      break;
  }
  statusDatabase_ = Said(Id::WindowNoUpdatePossible, {{"problem", text}});
}

void TForm1::FormClose(QObject* /*Sender*/, CloseAction& /*Action*/) {
  tbCadNCM->Close();
  tbCadpro->Close();
  if (terminate_) terminate_();
}

void TForm1::edArquivoAfterDialog(QObject* /*Sender*/, std::string& Name, bool& Action) {
  const std::optional<update::UpdateRequest> request = update::RequestForFileField(Name);
  if (!request) return;
  // Cancel is no way to change a shop's rates: run the field's file again only when asked.
  if (!Action &&
      !dialogs_.Question(this, FromCp1252(applicationTitle_),
                         Said(Id::WindowUpdateAgainQuestion, {{"file", request->fileName}}))) {
    return;
  }
  edArquivo->SetCp1252Text(request->fileName);
  RunUpdate(*request);
}

void TForm1::miSimularClick(QObject* /*Sender*/) {
  // The file is asked for as the field asks for it; only an accepted choice runs anything.
  OpenFileRequest request;
  request.title = QStringLiteral("Browse");
  request.filter = QStringLiteral("*.csv");
  request.initialFolder = StartingFolder(FromCp1252(edArquivo->InitialFolder()));
  QString chosen;
  if (!dialogs_.OpenFile(this, request, chosen) || chosen.trimmed().isEmpty()) return;
  update::UpdateRequest dryRun;
  dryRun.fileName = ToCp1252(chosen);
  dryRun.dryRun = true;
  RunUpdate(std::move(dryRun));
}

void TForm1::RunUpdate(update::UpdateRequest request) {
  CheckLocation();
  statusTable_.clear();
  statusSummary_.clear();
  lastResult_.reset();
  ShowStatus();

  request.backupRoot = BackupRoot;
  const bool dryRun = request.dryRun;
  Questions questions(*this, request.fileName);
  update::UpdateResult result;
  // The lists belong to this run from its start: a run refused before its first line must not leave
  // the last run's lines standing as if they were its own (nor be saved as such).
  lb1->Clear();
  lb2->Clear();
  std::optional<update::TaxUpdate> taxUpdate;
  try {
    // The hold ends, and drops the input that came meanwhile, before the error box of a failure.
    InputHold hold(*this);
    // The closed dialog's area is painted over at once, before the first list repaint comes.
    repaint();
    FlushOnExit flush(*lb1, *lb2);
    WindowMessages messages(*this, dialogs_, *lb1, *lb2, [&hold] { hold.DropPendingInput(); });
    taxUpdate.emplace(*tbCadNCM, *tbCadpro, *lb1, *lb2, messages);
    result = taxUpdate->Run(request, &questions);
  } catch (const update::RetailSystemMayRunError&) {
    if (!questions.Declined()) throw;
    statusSummary_ = Said(Id::WindowNotDoneRetailSystem);
    ShowStatus();
    return;
  } catch (const update::OutsideValidityError&) {
    // The operator's own answer: nothing changed, and the status line says why.
    if (!questions.Declined()) throw;
    statusSummary_ = Said(Id::WindowNotDoneValidity);
    ShowStatus();
    return;
  } catch (const update::TableMismatchError&) {
    if (!questions.Declined()) throw;
    statusSummary_ = Said(Id::WindowNotDoneMismatch);
    ShowStatus();
    return;
  } catch (...) {
    const bool changed = taxUpdate && taxUpdate->TablesChanged();
    statusSummary_ = Said(changed ? Id::WindowInterrupted : Id::WindowNotDone);
    ShowStatus();
    throw;
  }
  const std::string summary = SummaryText(result.counters, dryRun);
  statusSummary_ =
      dryRun ? Said(Id::WindowDryRunDone, {{"summary", summary}}) : FromCp1252(summary);
  lastResult_ = std::move(result);
  ShowStatus();
}

void TForm1::ShowTableFacts(const update::TableFacts& facts) {
  statusTable_ = FromCp1252(TableFactsText(facts));
  ShowStatus();
}

void TForm1::ShowStatus() {
  const QString label = Said(Id::WindowDatabaseLabel);
  const QString table =
      statusTable_.isEmpty() ? QString() : QStringLiteral("   |   ") + statusTable_;
  const QString whole = label + statusDatabase_ + table + QLatin1Char('\n') + statusSummary_;
  // A long folder name loses its middle, not its end, so that the folder's own name and the
  // table's facts stay in sight; the folder keeps at least a third of the line, and what still
  // does not fit is cut at the right. The whole text is in the tooltip.
  const QFontMetrics metrics = sbStatus->fontMetrics();
  const int width = sbStatus->contentsRect().width();
  const int room = std::max(width - metrics.horizontalAdvance(label + table), width / 3);
  const QString database = metrics.elidedText(statusDatabase_, Qt::ElideMiddle, room);
  const QString firstLine = metrics.elidedText(label + database + table, Qt::ElideRight, width);
  sbStatus->setText(firstLine + QLatin1Char('\n') + statusSummary_);
  sbStatus->setToolTip(whole);
  // A location that cannot be updated stands out before the operator chooses a file.
  QPalette colours = sbStatus->palette();
  colours.setColor(QPalette::WindowText,
                   statusProblem_ ? QColor(Qt::darkRed) : palette().color(QPalette::WindowText));
  sbStatus->setPalette(colours);
  // During an update the event loop does not run: painted now, as the lists are.
  if (sbStatus->isVisible()) sbStatus->repaint();
  KeepAnswering();
}

void TForm1::KeepAnswering() {
  if (inputHold_ == nullptr || answering_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastAnswer_ < TListBox::kRepaintInterval) return;
  answering_ = true;
  // Paint, expose, resize, the window manager's ping and its close request are answered; input is
  // delivered too, into the hold, which throws it away. Input is not left in the window system's
  // queue: under X11 Qt counts the manager's close request as input, and what it holds back there
  // is handed out again only once another event arrives, which may be inside the final box, where
  // a close request to the blocked window is lost.
  QCoreApplication::processEvents();
  answering_ = false;
  lastAnswer_ = std::chrono::steady_clock::now();
}

void TForm1::miCopiarClick(QObject* /*Sender*/) {
  const std::vector<std::string> selected = lb2->SelectedLines();
  if (selected.empty()) return;
  QString text;
  for (const std::string& line : selected) text += FromCp1252(line) + QLatin1Char('\n');
  QGuiApplication::clipboard()->setText(text);
}

void TForm1::miSalvarRelatorioClick(QObject* /*Sender*/) {
  if (!lastResult_) return;
  SaveFile(Said(Id::WindowSaveReportTitle), QStringLiteral("*.csv"), TimedName("problemas", ".csv"),
           update::ProblemReportCsv(lastResult_->problems, lastResult_->skippedLines));
}

void TForm1::miSalvarLogClick(QObject* /*Sender*/) {
  SaveFile(Said(Id::WindowSaveLogTitle), QStringLiteral("*.txt"), TimedName("log", ".txt"),
           LogText(lb2->Lines()));
}

void TForm1::SaveFile(const QString& title, const QString& filter, const QString& name,
                      const std::string& bytes) {
  SaveFileRequest request{title, filter, FromCp1252(edArquivo->InitialFolder()), name};
  QString chosen;
  if (!dialogs_.SaveFile(this, request, chosen)) return;
  // As the command line's outputs: never onto a table, the IBPT table or a backup, and written
  // whole or not at all, so a failed save leaves an earlier file of that name as it was.
  const std::filesystem::path target = QtPath(chosen);
  const update::ProtectedPlaces places =
      update::PlacesOfRun(DatabasePath, edArquivo->Cp1252Text(), BackupRoot);
  update::RefuseProtectedOutput(target, places);
  update::OutputFile file(target);
  file.Commit(bytes);
}

void TForm1::miDesfazerClick(QObject* /*Sender*/) {
  const QString caption = FromCp1252(applicationTitle_);
  const auto backups = update::ListUndoBackups(BackupRoot, DatabasePath);
  if (backups.empty()) {
    dialogs_.ShowMessage(this, caption,
                         Said(Id::WindowNothingToUndo, {{"database", DatabasePath},
                                                        {"root", ToCp1252(PathText(BackupRoot))}}));
    return;
  }
  const update::RestoreChoice target = update::ChooseRestoreTarget(backups);
  if (!target.chosen) {
    dialogs_.ShowMessage(this, caption,
                         Said(Id::WindowNoSettledBackup, {{"database", DatabasePath}}));
    return;
  }
  const update::BackupEntry& newest = *target.chosen;
  // A backup taken after a run that did not end holds what that run left, not a state to go back
  // to: the operator is told which ones are passed over.
  QString passed;
  for (const auto& skipped : target.skipped) {
    passed += (passed.isEmpty() ? QString() : QStringLiteral(", ")) +
              BackupTimeText(skipped.manifest.time);
  }
  // Offered again after it was put back, the backup says so: the tables already hold what it saved.
  const std::vector<update::RunRecord> runs = update::ListRuns(BackupRoot, DatabasePath);
  const bool restored = !runs.empty() && runs.front().kind == update::RunKind::Restore &&
                        runs.front().end &&
                        runs.front().restoredBackup == update::Utf8Path(newest.folder.filename());
  const QString question = FromCp1252(Portuguese(messages::Message(
      Id::WindowUndoQuestion,
      {messages::Text("time", ToCp1252(BackupTimeText(newest.manifest.time))),
       messages::Text("file", newest.manifest.ibptFile),
       Optional("skipped", !target.skipped.empty(),
                messages::Say(Id::WindowUndoSkipped, {{"times", ToCp1252(passed)}})),
       Optional("restored", restored,
                messages::Say(Id::WindowUndoAlreadyRestored,
                              {{"time", restored ? ToCp1252(BackupTimeText(runs.front().end->time))
                                                 : std::string()}}))})));
  if (!dialogs_.Question(this, caption, question)) return;

  const update::UndoBackup backup = update::ReadUndoBackup(newest.folder);
  // The report of the undone update no longer describes the tables.
  lastResult_.reset();
  statusSummary_.clear();
  ShowStatus();
  InputHold hold(*this);
  FlushOnExit flush(*lb1, *lb2);
  WindowMessages messages(*this, dialogs_, *lb1, *lb2, [&hold] { hold.DropPendingInput(); });
  update::TaxRestore restore(*tbCadNCM, *tbCadpro, *lb1, *lb2, messages);
  restore.SetRetailSystemAnswers(false, [this, &hold](const tables::RetailSystemSigns& signs) {
    const std::string text = Portuguese(messages::Message(
        Id::WindowRetailClosedQuestion,
        {messages::Wrapped("lockFiles",
                           update::RetailLockFilesText(signs.lockFiles.front().path.parent_path(),
                                                       signs.Names()))}));
    hold.DropPendingInput();
    return dialogs_.Question(this, FromCp1252(applicationTitle_), FromCp1252(text));
  });
  restore.Run(backup, newest.folder, BackupRoot);
  statusSummary_ = Said(Id::WindowUndone);
  ShowStatus();
}

void TForm1::GetFileVersion(const std::string& fileName, std::string& version) {
  platform::GetFileVersion(fileName, version);
}

}  // namespace app
