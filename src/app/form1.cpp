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
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QToolBar>
#include <QToolButton>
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
#include "platform/decimal_separator.h"
#include "platform/local_time.h"
#include "platform/program_file.h"
#include "platform/registry.h"
#include "platform/registry_value.h"
#include "platform/version_info.h"
#include "tables/database_location.h"
#include "tables/declarations.h"
#include "text/cp1252.h"
#include "text/path_text.h"
#include "update/database_path.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/history_place.h"
#include "update/output_file.h"
#include "update/retail_refusal.h"
#include "update/table_guard.h"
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

// The question asked where the database folder's file locks stay on this computer.
std::string LocksLocalQuestion(const messages::Message& locks) {
  return Portuguese(
      messages::Message(Id::WindowLocksLocalQuestion, {messages::Wrapped("locks", locks)}));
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
// Between the log list's bottom and the status line's top, as drawn.
constexpr int kDesignStatusGap = 6;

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

// "SP 26.1.E": the table as the operator names it; the file's own name where it says neither.
std::string TableName(const update::TableFacts& facts, const std::string& fileName) {
  std::string name = facts.state;
  if (!facts.version.empty()) name += (name.empty() ? "" : " ") + facts.version;
  if (!name.empty()) return name;
  const std::size_t slash = fileName.find_last_of("/\\");
  return "\"" + (slash == std::string::npos ? fileName : fileName.substr(slash + 1)) + "\"";
}

// The lines `text` takes at `width`: broken at blanks, so that a number or a word is never cut.
// Only a word wider than the whole line (a long folder name) loses its middle.
QStringList WrapAtBlanks(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.split(QLatin1Char(' '))) {
    const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (line.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
      line = candidate;
      continue;
    }
    lines << metrics.elidedText(line, Qt::ElideMiddle, width);
    line = word;
  }
  lines << metrics.elidedText(line, Qt::ElideMiddle, width);
  return lines;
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
// Notepad and spreadsheet programs alike read the accents. The header's lines, then a blank one,
// then the list's.
std::string LogText(const std::string& header, const std::vector<std::string>& lines) {
  std::string text = "\xEF\xBB\xBF";
  std::size_t start = 0;
  while (start <= header.size()) {
    const std::size_t end = std::min(header.find('\n', start), header.size());
    text += text::Cp1252ToUtf8(header.substr(start, end - start)) + "\r\n";
    start = end + 1;
  }
  text += "\r\n";
  for (const std::string& line : lines) text += text::Cp1252ToUtf8(line) + "\r\n";
  return text;
}

QString NowText() {
  return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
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
  Questions(TForm1& form, std::string fileName, bool dryRun)
      : form_(form), fileName_(std::move(fileName)), dryRun_(dryRun) {}

  void TableRead(const update::TableFacts& facts, update::Validity /*validity*/) override {
    form_.logTable_ = TableFactsText(facts);
    // A dry run changes nothing: the status line goes on naming the table the database holds.
    if (!dryRun_) form_.ShowTableFacts(facts);
  }

  bool UseTableOutsideValidity(const update::TableFacts& facts, update::Validity validity,
                               std::chrono::year_month_day today) override {
    const bool expired = validity == update::Validity::Expired;
    const Id question =
        dryRun_ ? (expired ? Id::WindowExpiredDryRunQuestion : Id::WindowNotYetValidDryRunQuestion)
                : (expired ? Id::WindowExpiredQuestion : Id::WindowNotYetValidQuestion);
    const std::string text = Portuguese(messages::Message(
        question, {messages::Text("file", fileName_),
                   Optional("version", !facts.version.empty(),
                            messages::Say(Id::WindowQuestionVersion, {{"version", facts.version}})),
                   messages::Text("from", DateOrUnknown(facts.validFrom, facts.validFromText)),
                   messages::Text("until", DateOrUnknown(facts.validUntil, facts.validUntilText)),
                   messages::Text("today", update::DateText(today))}));
    if (form_.inputHold_ != nullptr) form_.inputHold_->DropPendingInput();
    declined_ =
        !form_.dialogs_.Question(&form_, FromCp1252(form_.applicationTitle_), FromCp1252(text));
    outsideValidityAccepted_ = !declined_;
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

  bool ClosedEverywhereThoughLocksStayLocal(const messages::Message& locks) override {
    if (form_.inputHold_ != nullptr) form_.inputHold_->DropPendingInput();
    declined_ = !form_.dialogs_.Question(&form_, FromCp1252(form_.applicationTitle_),
                                         FromCp1252(LocksLocalQuestion(locks)));
    return !declined_;
  }

  bool UseTableUnlikeLast(const update::TableConcern& concern) override {
    if (form_.inputHold_ != nullptr) form_.inputHold_->DropPendingInput();
    declined_ = !form_.dialogs_.Question(&form_, FromCp1252(form_.applicationTitle_),
                                         FromCp1252(Portuguese(update::ConcernQuestion(concern))));
    return !declined_;
  }

  bool Declined() const { return declined_; }
  bool OutsideValidityAccepted() const { return outsideValidityAccepted_; }

 private:
  TForm1& form_;
  std::string fileName_;
  bool dryRun_;
  bool declined_ = false;
  bool outsideValidityAccepted_ = false;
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
      sbValidade(new QLabel(this)),
      mbMenu(new QMenuBar(this)),
      tbAcoes(new QToolBar(this)),
      pmLog(new QMenu(this)),
      miCopiar(new QAction(this)),
      miSalvarRelatorio(new QAction(this)),
      miSalvarLog(new QAction(this)),
      miSimular(new QAction(this)),
      miDesfazer(new QAction(this)),
      miAtualizar(new QAction(this)),
      miSalvarResumo(new QAction(this)),
      miImprimirResumo(new QAction(this)),
      miConsultarNcm(new QAction(this)),
      miHistorico(new QAction(this)),
      miSair(new QAction(this)),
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

  sbValidade->setObjectName(QStringLiteral("sbValidade"));
  sbValidade->setTextFormat(Qt::PlainText);
  sbValidade->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  sbValidade->setFocusPolicy(Qt::NoFocus);
  QFont boldStatus = font;
  boldStatus.setBold(true);
  sbValidade->setFont(boldStatus);
  sbValidade->hide();

  BuildActions();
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
  };
  setTabOrder(edArquivo, lb1);
  setTabOrder(lb1, lb2);
  // The window keeps its size whatever the font; only the controls scale. The bars stand above
  // the drawn area.
  resize(kDesignClient.width(), kDesignClient.height() + BarsHeight());
  PlaceControls();
}

void TForm1::BuildActions() {
  struct Item {
    QAction* action;
    const char* name;
    Id text;
    void (TForm1::*handler)(QObject*);
  };
  const Item items[] = {
      {miCopiar, "miCopiar", Id::WindowMenuCopy, &TForm1::miCopiarClick},
      {miSalvarRelatorio, "miSalvarRelatorio", Id::WindowMenuSaveReport,
       &TForm1::miSalvarRelatorioClick},
      {miSalvarLog, "miSalvarLog", Id::WindowMenuSaveLog, &TForm1::miSalvarLogClick},
      {miSimular, "miSimular", Id::WindowMenuDryRun, &TForm1::miSimularClick},
      {miDesfazer, "miDesfazer", Id::WindowMenuUndo, &TForm1::miDesfazerClick},
      {miAtualizar, "miAtualizar", Id::WindowMenuUpdate, nullptr},
      {miSalvarResumo, "miSalvarResumo", Id::WindowMenuSaveSummary, nullptr},
      {miImprimirResumo, "miImprimirResumo", Id::WindowMenuPrintSummary, nullptr},
      {miConsultarNcm, "miConsultarNcm", Id::WindowMenuNcmLookup, nullptr},
      {miHistorico, "miHistorico", Id::WindowMenuHistory, &TForm1::miHistoricoClick},
      {miSair, "miSair", Id::WindowMenuQuit, nullptr},
  };
  for (const Item& item : items) {
    item.action->setObjectName(QString::fromLatin1(item.name));
    item.action->setText(Said(item.text));
    if (item.handler == nullptr) continue;
    QObject::connect(item.action, &QAction::triggered, this,
                     [this, action = item.action, handler = item.handler] {
                       if (Busy()) return;  // never inside an update or an undo
                       BusyScope busy(*this);
                       try {
                         (this->*handler)(action);
                       } catch (...) {
                         ShowException(std::current_exception());
                       }
                       UpdateActions();
                     });
  }
  // The file field's own button: its dialog, its question, its run.
  QObject::connect(miAtualizar, &QAction::triggered, this, [this] {
    if (!Busy()) edArquivo->Browse();
  });
  const std::pair<QAction*, void (TForm1::*)()> toolHandlers[] = {
      {miSalvarResumo, &TForm1::SaveSummarySheet},
      {miImprimirResumo, &TForm1::PrintSummarySheet},
      {miConsultarNcm, &TForm1::OpenNcmLookup}};
  for (const auto& [action, tool] : toolHandlers) {
    QObject::connect(action, &QAction::triggered, this, [this, tool = tool] {
      if (Busy()) return;
      BusyScope busy(*this);
      try {
        (this->*tool)();
      } catch (...) {
        ShowException(std::current_exception());
      }
      UpdateActions();
    });
  }
  QObject::connect(miSair, &QAction::triggered, this, [this] { close(); });

  // The toolbar's buttons carry short words of their own.
  const std::pair<QAction*, Id> words[] = {{miAtualizar, Id::WindowToolUpdate},
                                           {miSimular, Id::WindowToolDryRun},
                                           {miDesfazer, Id::WindowToolUndo},
                                           {miConsultarNcm, Id::WindowToolNcmLookup},
                                           {miSalvarResumo, Id::WindowToolSummary}};
  for (const auto& [action, text] : words) action->setIconText(Said(text));

  const std::pair<QAction*, QKeySequence> keys[] = {
      {miAtualizar, QKeySequence(Qt::CTRL | Qt::Key_O)},
      {miSimular, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {miDesfazer, QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {miSalvarRelatorio, QKeySequence(Qt::CTRL | Qt::Key_R)},
      {miSalvarResumo, QKeySequence(Qt::CTRL | Qt::Key_P)},
      {miImprimirResumo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
      {miSalvarLog, QKeySequence(Qt::CTRL | Qt::Key_S)},
      {miConsultarNcm, QKeySequence(Qt::Key_F3)},
      {miHistorico, QKeySequence(Qt::CTRL | Qt::Key_H)},
      {miSair, QKeySequence(Qt::CTRL | Qt::Key_Q)}};
  for (const auto& [action, key] : keys) {
    action->setShortcut(key);
    addAction(action);  // the shortcut works wherever the window has the focus
  }
  // Ctrl+C copies where the log list has the focus, as in any list.
  miCopiar->setShortcut(QKeySequence::Copy);
  miCopiar->setShortcutContext(Qt::WidgetShortcut);
  lb2->addAction(miCopiar);

  mbMenu->setObjectName(QStringLiteral("mbMenu"));
  mbMenu->setNativeMenuBar(false);
  QMenu* file = mbMenu->addMenu(Said(Id::WindowMenuBarFile));
  file->setObjectName(QStringLiteral("mnArquivo"));
  file->addActions({miAtualizar, miSimular, miDesfazer});
  file->addSeparator();
  file->addActions({miSalvarRelatorio, miSalvarResumo});
  if (dialogs_.CanPrint()) file->addAction(miImprimirResumo);
  file->addAction(miSalvarLog);
  file->addSeparator();
  file->addAction(miSair);
  QMenu* edit = mbMenu->addMenu(Said(Id::WindowMenuBarEdit));
  edit->setObjectName(QStringLiteral("mnEditar"));
  edit->addAction(miCopiar);
  QMenu* tools = mbMenu->addMenu(Said(Id::WindowMenuBarTools));
  tools->setObjectName(QStringLiteral("mnFerramentas"));
  tools->addActions({miConsultarNcm, miHistorico});
  // What a menu offers is judged when it opens: the log list's selection may have changed.
  for (QMenu* menu : {file, edit, tools}) {
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
  }

  tbAcoes->setObjectName(QStringLiteral("tbAcoes"));
  tbAcoes->setMovable(false);
  tbAcoes->setFloatable(false);
  tbAcoes->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tbAcoes->addActions({miAtualizar, miSimular, miDesfazer});
  tbAcoes->addSeparator();
  tbAcoes->addActions({miConsultarNcm, miSalvarResumo});

  pmLog->setObjectName(QStringLiteral("pmLog"));
  pmLog->addActions({miCopiar, miSalvarRelatorio, miSalvarLog, miSimular, miDesfazer});
  pmLog->insertSeparator(miSalvarRelatorio);
  pmLog->insertSeparator(miSimular);
  lb2->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position comes in the coordinates of the list's viewport.
  QObject::connect(lb2, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    UpdateActions();
    pmLog->popup(lb2->viewport()->mapToGlobal(at));
  });
  UpdateActions();
}

void TForm1::ShowNote(const QString& text) {
  statusNote_ = text;
  ShowStatus();
}

int TForm1::BarsHeight() const {
  return mbMenu->sizeHint().height() + tbAcoes->sizeHint().height();
}

void TForm1::UpdateActions() {
  const bool located = !statusProblem_;
  for (QAction* action : {miAtualizar, miSimular, miConsultarNcm}) action->setEnabled(located);
  edArquivo->Button()->setEnabled(located);
  // The history is read once, over a share a round trip a file: its backups enable the undo,
  // any run the history box. One that cannot be read is said when either is asked for.
  std::optional<std::vector<update::RunRecord>> runs;
  try {
    runs = update::ListRuns(HistoryRoots(), DatabasePath);
  } catch (const std::exception&) {
  }
  const bool backups =
      !runs || std::any_of(runs->begin(), runs->end(), [](const update::RunRecord& run) {
        return run.kind == update::RunKind::Update;
      });
  miDesfazer->setEnabled(located && backups);
  miCopiar->setEnabled(lb2->Count() > 0);
  miSalvarLog->setEnabled(lb2->Count() > 0);
  miSalvarRelatorio->setEnabled(lastResult_.has_value());
  miSalvarResumo->setEnabled(lastResult_.has_value());
  miImprimirResumo->setEnabled(lastResult_.has_value() && dialogs_.CanPrint());
  miHistorico->setEnabled(!runs || !runs->empty());
}

void TForm1::PlaceControls() {
  const int menuHeight = mbMenu->sizeHint().height();
  mbMenu->setGeometry(0, 0, width(), menuHeight);
  tbAcoes->setGeometry(0, menuHeight, width(), tbAcoes->sizeHint().height());
  // The original controls, as drawn, below the bars.
  const int top = BarsHeight();
  const int clientHeight = height() - top;
  const QSize designClient(Scaled(kDesignClient.width()), Scaled(kDesignClient.height()));
  for (const Placement& p : placements_) {
    QRect r(Scaled(p.design.x()), Scaled(p.design.y()), Scaled(p.design.width()),
            Scaled(p.design.height()));
    if (p.anchoredRight) r.setWidth(std::max(0, r.width() + width() - designClient.width()));
    if (p.anchoredBottom)
      r.setHeight(std::max(0, r.height() + clientHeight - designClient.height()));
    if (p.followsBottom) r.moveTop(r.top() + clientHeight - designClient.height());
    p.widget->setGeometry(r.translated(0, top));
  }
  // The status line keeps its distance from the bottom edge. Its text and the validity note under
  // it grow upwards, and the log list gives up what they need beyond the drawn height.
  QRect status(Scaled(kDesignStatus.x()), Scaled(kDesignStatus.y()), Scaled(kDesignStatus.width()),
               Scaled(kDesignStatus.height()));
  status.setWidth(std::max(0, status.width() + width() - designClient.width()));
  status.translate(0, top + clientHeight - designClient.height());
  const int bottom = status.bottom() + 1;
  const int validityHeight = sbValidade->isHidden() ? 0 : validityHeight_;
  const int statusHeight = std::max(status.height(), statusHeight_);
  sbValidade->setGeometry(status.left(), bottom - validityHeight, status.width(), validityHeight);
  sbStatus->setGeometry(status.left(), bottom - validityHeight - statusHeight, status.width(),
                        statusHeight);
  QRect log = lb2->geometry();
  log.setBottom(std::max(log.top(), sbStatus->geometry().top() - Scaled(kDesignStatusGap) - 1));
  lb2->setGeometry(log);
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
  try {
    OfferToMoveEarlierRuns();
  } catch (...) {
    ShowException(std::current_exception());
  }
  ShowStatus();
  UpdateActions();
}

std::vector<std::filesystem::path> TForm1::HistoryRoots() const {
  return update::HistoryToRead(DatabasePath, BackupRoot, std::nullopt).roots;
}

void TForm1::OfferToMoveEarlierRuns() {
  if (statusProblem_) return;
  const std::size_t waiting = update::EarlierRunsToOffer(DatabasePath, BackupRoot);
  if (waiting == 0) return;
  // Asked once: whatever the answer, the command line's "backups --move-local" stays.
  update::MarkMoveOffered(DatabasePath, BackupRoot);
  const QString question = FromCp1252(Portuguese(messages::Message(
      Id::UpdateHistoryMoveQuestion,
      {messages::Number("count", static_cast<long long>(waiting)),
       messages::Text("local", ToCp1252(PathText(BackupRoot))),
       messages::Text("history",
                      ToCp1252(PathText(update::DatabaseHistoryFolder(DatabasePath))))})));
  if (!dialogs_.Question(this, FromCp1252(applicationTitle_), question)) return;
  const update::MovedRuns moved = update::MoveEarlierRuns(DatabasePath, BackupRoot);
  statusSummary_ = FromCp1252(Portuguese(messages::Message(
      Id::UpdateHistoryMoved,
      {messages::Number("moved", static_cast<long long>(moved.moved)),
       messages::Text("history",
                      ToCp1252(PathText(update::DatabaseHistoryFolder(DatabasePath))))})));
  ShowLastUpdate();
}

void TForm1::ShowLastUpdate() {
  const std::vector<update::RunRecord> runs = update::ListRuns(HistoryRoots(), DatabasePath);
  // The dialog starts where the shop keeps its tables: the folder of the last one an update used,
  // where next month's is most likely saved.
  if (!runs.empty()) {
    const std::string folder = FolderPart(runs.front().manifest.ibptFile);
    if (!folder.empty() && QFileInfo(FromCp1252(folder)).isDir()) {
      edArquivo->SetInitialFolder(FromCp1252(folder).toStdString());
    }
  }
  const update::TablesHistory history = update::HistoryOf(runs);
  statusSummary_ = FromCp1252(update::LastUpdateLine(history, platform::LocalToday()));
  ShowHeldTable();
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
  // What to check next: where the location comes from, spelled as the registry holds it.
  const messages::Message fromRegistry =
      messages::Say(Id::WindowStepLocation, {{"key", key}, {"value", asWritten}});
  std::string text;
  messages::Message step = fromRegistry;
  switch (problem->kind) {
    case Kind::NoRegistryKey:
      text = Portuguese(Id::WindowNoRegistryKey, {{"key", key}});
      step = messages::Message(Id::WindowStepNoRegistryKey);
      break;
    case Kind::NoRegistryValue:
      text = Portuguese(Id::WindowNoRegistryValue, {{"key", key}});
      step = messages::Message(Id::WindowStepNoRegistryValue);
      break;
    case Kind::Blank:
      text = Portuguese(Id::WindowBlankRegistryValue);
      step = messages::Say(Id::WindowStepBlankRegistryValue, {{"key", key}});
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
  statusDatabase_ = FromCp1252(Portuguese(messages::Message(
      Id::WindowNoUpdatePossible,
      {messages::Text("problem", text), messages::Wrapped("step", std::move(step))})));
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Back in the window, the operator may have mended the location (a drive connected, the
  // registry set): looked at again, so that the update is offered as soon as it can run.
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || Busy() || !shownBefore_) {
    return;
  }
  const bool wasProblem = statusProblem_;
  try {
    CheckLocation();
    if (wasProblem != statusProblem_) ShowLastUpdate();
  } catch (const std::exception&) {
    return;  // said when an update is tried
  }
  ShowStatus();
  UpdateActions();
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
  if (!Action && !dialogs_.Question(this, FromCp1252(applicationTitle_),
                                    Said(Id::WindowUpdateAgainQuestion,
                                         {{"file", text::PathText(request->fileName)}}))) {
    return;
  }
  edArquivo->SetUtf8Text(text::Utf8Path(request->fileName));
  RunUpdate(*request);
}

void TForm1::miSimularClick(QObject* /*Sender*/) {
  // The file is asked for as the field asks for it; only an accepted choice runs anything.
  OpenFileRequest request;
  request.title = QStringLiteral("Browse");
  request.filter = QStringLiteral("*.csv");
  request.initialFolder = StartingFolder(QString::fromStdString(edArquivo->InitialFolder()));
  QString chosen;
  if (!dialogs_.OpenFile(this, request, chosen) || chosen.trimmed().isEmpty()) return;
  update::UpdateRequest dryRun;
  dryRun.fileName = QtPath(chosen);
  dryRun.dryRun = true;
  RunUpdate(std::move(dryRun));
}

void TForm1::RunUpdate(update::UpdateRequest request) {
  CheckLocation();
  ShowHeldTable();
  statusSummary_.clear();
  statusNote_.clear();
  lastResult_.reset();
  lastWasDryRun_ = false;
  const bool dryRun = request.dryRun;
  runFile_ = text::PathText(request.fileName);
  logRun_ = dryRun ? LogRun::DryRun : LogRun::Update;
  logTable_ = Portuguese(Id::WindowLogNoTable);
  logTime_ = NowText();
  ShowStatus();

  {
    // A dry run records nothing; an update's record goes to the database's history, or, where the
    // database folder cannot take it, to this user's folder, which the operator is told before
    // the update goes on.
    const update::HistoryPlace place =
        dryRun ? update::HistoryToRead(DatabasePath, BackupRoot, std::nullopt)
               : update::HistoryToWrite(DatabasePath, BackupRoot, std::nullopt);
    request.backupRoot = place.root;
    request.historyRoots = place.roots;
    if (place.note) {
      dialogs_.ShowMessage(this, FromCp1252(applicationTitle_),
                           FromCp1252(Portuguese(*place.note)));
    }
  }
  Questions questions(*this, runFile_, dryRun);
  update::UpdateResult result;
  // The lists belong to this run from its start: a run refused before its first line must not leave
  // the last run's lines standing as if they were its own (nor be saved as such).
  lb1->Clear();
  lb2->Clear();
  UpdateActions();
  std::optional<update::TaxUpdate> taxUpdate;
  // However it ends, the status line names the table the database holds then, and the actions
  // follow what there is now.
  const auto ended = [this](Id summary) {
    ShowHeldTable();
    statusSummary_ = Said(summary);
    ShowStatus();
    UpdateActions();
  };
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
    if (!questions.Declined()) {
      ended(Id::WindowNotDone);
      throw;
    }
    ended(Id::WindowNotDoneRetailSystem);
    return;
  } catch (const update::OutsideValidityError&) {
    // The operator's own answer: nothing changed, and the status line says why.
    if (!questions.Declined()) {
      ended(dryRun ? Id::WindowDryRunNotDone : Id::WindowNotDone);
      throw;
    }
    ended(dryRun ? Id::WindowDryRunNotDoneValidity : Id::WindowNotDoneValidity);
    return;
  } catch (const update::TableMismatchError&) {
    if (!questions.Declined()) {
      ended(Id::WindowNotDone);
      throw;
    }
    ended(Id::WindowNotDoneMismatch);
    return;
  } catch (const update::NotIbptTableError& e) {
    ended(dryRun ? Id::WindowDryRunNotDone : Id::WindowNotDone);
    // Bytes no text holds: a picture or a spreadsheet chosen by mistake, said in plain words.
    if (e.Wording().Kind() != Id::UpdateNulByte) throw;
    dialogs_.ShowError(this, FromCp1252(applicationTitle_),
                       Said(Id::WindowNotATextTable, {{"file", e.Wording().FactText("file")}}));
    return;
  } catch (...) {
    const update::UpdateProgress progress =
        taxUpdate ? taxUpdate->Progress() : update::UpdateProgress::NothingChanged;
    // A refill put back from the backup holds the old records, not the old bytes: the status line
    // does not call that "nothing was changed".
    ended(dryRun                                               ? Id::WindowDryRunNotDone
          : progress == update::UpdateProgress::NothingChanged ? Id::WindowNotDone
          : progress == update::UpdateProgress::NcmPutBack     ? Id::WindowNotDonePutBack
                                                               : Id::WindowInterrupted);
    throw;
  }
  const std::string summary = SummaryText(result.counters, dryRun);
  ShowHeldTable();
  if (dryRun) {
    statusSummary_ = FromCp1252(Portuguese(messages::Message(
        Id::WindowDryRunDone,
        {messages::Wrapped("table", messages::Say(Id::WindowDryRunWithTable,
                                                  {{"table", TableName(result.facts, runFile_)}})),
         messages::Text("summary", summary)})));
  } else {
    statusSummary_ = FromCp1252(summary);
  }
  lastResult_ = std::move(result);
  lastWasDryRun_ = dryRun;
  ShowStatus();
  UpdateActions();
  if (dryRun) ShowDryRunWarnings(*lastResult_, questions.OutsideValidityAccepted());
}

void TForm1::ShowDryRunWarnings(const update::UpdateResult& result, bool outsideValidityAccepted) {
  std::vector<std::string> warnings;
  try {
    const std::filesystem::path folder = tables::ResolveDatabaseFolder(
        DatabasePath, tbCadpro->TableName(), tables::DefaultAliasFiles());
    if (auto note = update::RetailSystemNote(folder, messages::Language::Portuguese)) {
      warnings.push_back(std::move(*note));
    }
  } catch (const std::exception&) {
    // The dry run has just read the folder; were it gone now, the next run says so.
  }
  if (!result.facts.differing.empty()) {
    std::string columns;
    for (const auto& name : result.facts.differing) columns += (columns.empty() ? "" : ", ") + name;
    warnings.push_back(Portuguese(Id::WindowDryRunColumnsDisagree, {{"columns", columns}}));
  }
  if (outsideValidityAccepted) warnings.push_back(Portuguese(Id::WindowDryRunOutsideValidity));
  for (const update::TableConcern& concern : result.concerns) {
    warnings.push_back(Portuguese(
        messages::Message(Id::WindowDryRunWouldAsk,
                          {messages::Wrapped("concern", update::ConcernText(concern, runFile_))})));
  }
  if (warnings.empty()) return;
  std::string all;
  for (const std::string& warning : warnings) {
    const std::string line = Portuguese(Id::WindowWarning, {{"text", warning}});
    lb2->Append(line);
    all += (all.empty() ? "" : "\n") + line;
  }
  lb2->SelectLastAndRepaint();
  lb2->Flush();
  dialogs_.ShowMessage(this, FromCp1252(applicationTitle_),
                       Said(Id::WindowDryRunWarnings, {{"warnings", all}}));
}

void TForm1::ShowTableFacts(const update::TableFacts& facts) {
  statusTable_ = FromCp1252(TableFactsText(facts));
  ShowStatus();
}

void TForm1::ShowStatus() {
  const QString label = Said(Id::WindowDatabaseLabel);
  const QString separator = QStringLiteral("   |   ");
  const QString table = statusTable_.isEmpty() ? QString() : separator + statusTable_;
  QString whole = label + statusDatabase_ + table + QLatin1Char('\n') + statusSummary_;
  if (!statusNote_.isEmpty()) whole += QLatin1Char('\n') + statusNote_;
  // Every part is broken at blanks, never inside a word, so no number is ever cut. The folder
  // and the table share the first line while they fit: a long folder name then loses its middle,
  // not its end, keeping at least a third of the line, so that its own name stays in sight; a
  // table that still does not fit goes on the next lines.
  const QFontMetrics metrics = sbStatus->fontMetrics();
  const int width = std::max(1, sbStatus->contentsRect().width());
  QStringList lines;
  if (statusProblem_) {
    lines << WrapAtBlanks(label + statusDatabase_, metrics, width);
  } else {
    const int room = std::max(width - metrics.horizontalAdvance(label + table), width / 3);
    const QString database = metrics.elidedText(statusDatabase_, Qt::ElideMiddle, room);
    if (metrics.horizontalAdvance(label + database + table) <= width) {
      lines << label + database + table;
    } else {
      lines << metrics.elidedText(label + statusDatabase_, Qt::ElideMiddle, width);
      if (!statusTable_.isEmpty()) lines << WrapAtBlanks(statusTable_, metrics, width);
    }
  }
  for (const QString* part : {&statusSummary_, &statusNote_}) {
    if (part == &statusNote_ && part->isEmpty()) continue;
    for (const QString& line : part->split(QLatin1Char('\n'))) {
      lines << WrapAtBlanks(line, metrics, width);
    }
  }
  sbStatus->setText(lines.join(QLatin1Char('\n')));
  sbStatus->setToolTip(whole);
  // The label's own measure holds the last line's descenders.
  statusHeight_ = std::max(sbStatus->sizeHint().height(),
                           static_cast<int>(lines.size()) * metrics.lineSpacing());
  // A location that cannot be updated stands out before the operator chooses a file.
  QPalette colours = sbStatus->palette();
  colours.setColor(QPalette::WindowText,
                   statusProblem_ ? QColor(Qt::darkRed) : palette().color(QPalette::WindowText));
  sbStatus->setPalette(colours);

  // The held table's end, in colour: red once passed, brown while it comes.
  sbValidade->setVisible(!statusValidity_.isEmpty());
  if (!statusValidity_.isEmpty()) {
    const QFontMetrics bold = sbValidade->fontMetrics();
    const QStringList validity = WrapAtBlanks(statusValidity_, bold, width);
    sbValidade->setText(validity.join(QLatin1Char('\n')));
    sbValidade->setToolTip(statusValidity_);
    validityHeight_ = std::max(sbValidade->sizeHint().height(),
                               static_cast<int>(validity.size()) * bold.lineSpacing());
    QPalette warning = sbValidade->palette();
    warning.setColor(QPalette::WindowText,
                     statusExpired_ ? QColor(Qt::darkRed) : QColor(0x9A, 0x4C, 0x00));
    sbValidade->setPalette(warning);
  }
  PlaceControls();
  // During an update the event loop does not run: painted now, as the lists are.
  if (sbStatus->isVisible()) sbStatus->repaint();
  if (sbValidade->isVisible()) sbValidade->repaint();
  KeepAnswering();
}

void TForm1::ShowHeldTable() {
  statusTable_.clear();
  statusValidity_.clear();
  statusExpired_ = false;
  if (statusProblem_) return;
  update::TablesHistory history;
  try {
    history = update::HistoryOf(update::ListRuns(HistoryRoots(), DatabasePath));
  } catch (const std::exception&) {
    return;  // records that cannot be read name no table; the undo says why when asked
  }
  if (!history.applied) return;
  const update::TableFacts facts = update::AppliedTableFacts(history.applied->manifest);
  statusTable_ = FromCp1252(TableFactsText(facts));
  if (!facts.validUntil) return;
  const std::chrono::year_month_day today = platform::LocalToday();
  if (const auto note = update::ExpiryNote(*facts.validUntil, today)) {
    statusValidity_ = FromCp1252(Portuguese(*note));
    statusExpired_ = std::chrono::sys_days(*facts.validUntil) < std::chrono::sys_days(today);
  }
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
  QString saved;
  if (!SaveFile(
          Said(Id::WindowSaveReportTitle), QStringLiteral("*.csv"), TimedName("problemas", ".csv"),
          update::ProblemReportCsv(lastResult_->problems, lastResult_->skippedLines), saved)) {
    return;
  }
  ShowNote(Said(Id::WindowReportSaved, {{"file", ToCp1252(saved)}}));
}

void TForm1::miSalvarLogClick(QObject* /*Sender*/) {
  QString saved;
  if (!SaveFile(Said(Id::WindowSaveLogTitle), QStringLiteral("*.txt"), TimedName("log", ".txt"),
                LogText(LogHeader(), lb2->Lines()), saved)) {
    return;
  }
  ShowNote(Said(Id::WindowLogSaved, {{"file", ToCp1252(saved)}}));
}

std::string TForm1::LogHeader() const {
  Id kind = Id::WindowLogOfUpdate;
  if (logRun_ == LogRun::DryRun) kind = Id::WindowLogOfDryRun;
  if (logRun_ == LogRun::Undo) kind = Id::WindowLogOfUndo;
  return Portuguese(messages::Message(
      Id::WindowLogHeader,
      {messages::Wrapped("kind", messages::Message(kind)),
       messages::Text("database", ToCp1252(DatabaseFolderText(DatabasePath))),
       messages::Text("table", logTable_.empty() ? Portuguese(Id::WindowLogNoTable) : logTable_),
       messages::Text("time", ToCp1252(logTime_))}));
}

bool TForm1::SaveFile(const QString& title, const QString& filter, const QString& name,
                      const std::string& bytes, QString& saved) {
  SaveFileRequest request{title, filter, QString::fromStdString(edArquivo->InitialFolder()), name};
  QString chosen;
  if (!dialogs_.SaveFile(this, request, chosen)) return false;
  // As the command line's outputs: never onto a table, the IBPT table or a backup, and written
  // whole or not at all, so a failed save leaves an earlier file of that name as it was.
  const std::filesystem::path target = QtPath(chosen);
  const std::optional<update::UpdateRequest> field =
      update::RequestForFileField(edArquivo->Utf8Text());
  const update::ProtectedPlaces places = update::PlacesOfRun(
      DatabasePath, field ? field->fileName : std::filesystem::path(), BackupRoot);
  update::RefuseProtectedOutput(target, places);
  update::OutputFile file(target);
  file.Commit(bytes);
  saved = PathText(target);
  return true;
}

void TForm1::miDesfazerClick(QObject* /*Sender*/) {
  const QString caption = FromCp1252(applicationTitle_);
  const std::vector<std::filesystem::path> roots = HistoryRoots();
  const auto backups = update::ListUndoBackups(roots, DatabasePath);
  if (backups.empty()) {
    dialogs_.ShowMessage(
        this, caption,
        Said(Id::WindowNothingToUndo,
             {{"database", DatabasePath}, {"root", ToCp1252(PathText(roots.front()))}}));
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
  const std::vector<update::RunRecord> runs = update::ListRuns(roots, DatabasePath);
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
  lastWasDryRun_ = false;
  statusSummary_.clear();
  statusNote_.clear();
  logRun_ = LogRun::Undo;
  logTable_ = Portuguese(Id::WindowLogNoTable);
  logTime_ = NowText();
  ShowStatus();
  // However the restore ends, the status line names what the records say the database holds.
  struct Settle {
    TForm1& form;
    ~Settle() {
      form.ShowHeldTable();
      form.ShowStatus();
    }
  } settle{*this};
  InputHold hold(*this);
  FlushOnExit flush(*lb1, *lb2);
  WindowMessages messages(*this, dialogs_, *lb1, *lb2, [&hold] { hold.DropPendingInput(); });
  update::TaxRestore restore(*tbCadNCM, *tbCadpro, *lb1, *lb2, messages);
  restore.SetRetailSystemAnswers(
      false,
      [this, &hold](const tables::RetailSystemSigns& signs) {
        const std::string text = Portuguese(messages::Message(
            Id::WindowRetailClosedQuestion,
            {messages::Wrapped(
                "lockFiles", update::RetailLockFilesText(signs.lockFiles.front().path.parent_path(),
                                                         signs.Names()))}));
        hold.DropPendingInput();
        return dialogs_.Question(this, FromCp1252(applicationTitle_), FromCp1252(text));
      },
      [this, &hold](const messages::Message& locks) {
        hold.DropPendingInput();
        return dialogs_.Question(this, FromCp1252(applicationTitle_),
                                 FromCp1252(LocksLocalQuestion(locks)));
      });
  const update::HistoryPlace place = update::HistoryToWrite(DatabasePath, BackupRoot, std::nullopt);
  if (place.note) {
    dialogs_.ShowMessage(this, caption, FromCp1252(Portuguese(*place.note)));
  }
  restore.Run(backup, newest.folder, place.root);
  ShowLastUpdate();
  statusSummary_ = Said(Id::WindowUndone) + QLatin1Char(' ') + statusSummary_;
  logTable_ = ToCp1252(statusTable_);
}

void TForm1::miHistoricoClick(QObject* /*Sender*/) {
  const std::vector<update::RunRecord> runs = update::ListRuns(HistoryRoots(), DatabasePath);
  const QString caption = FromCp1252(applicationTitle_);
  if (runs.empty()) {
    dialogs_.ShowMessage(
        this, caption,
        Said(Id::WindowHistoryNone, {{"root", ToCp1252(PathText(HistoryRoots().front()))}}));
    return;
  }
  const update::TablesHistory history = update::HistoryOf(runs);
  QStringList lines;
  for (const update::RunRecord& run : runs) {
    const std::string time = ToCp1252(BackupTimeText(run.manifest.time));
    messages::Message state(Id::WindowHistoryUnfinished);
    bool stateSaid = !run.end.has_value();
    if (run.end && run.end->outcome == update::RunOutcome::Unchanged) {
      state = messages::Message(Id::WindowHistoryUnchanged);
      stateSaid = true;
    }
    const bool held = history.applied && history.applied->folder == run.folder;
    if (!stateSaid && held) {
      state = messages::Message(Id::WindowHistoryHeld);
      stateSaid = true;
    }
    const messages::Fact stateFact = Optional("state", stateSaid, state);
    if (run.kind == update::RunKind::Restore) {
      lines << FromCp1252(Portuguese(messages::Message(
          Id::WindowHistoryRestore, {messages::Text("time", time),
                                     messages::Text("backup", run.restoredBackup), stateFact})));
      continue;
    }
    const update::TableFacts facts = update::AppliedTableFacts(run.manifest);
    const bool counted = run.end && run.end->counts;
    lines << FromCp1252(Portuguese(messages::Message(
        Id::WindowHistoryUpdate,
        {messages::Text("time", time),
         messages::Text("table", TableName(facts, run.manifest.ibptFile)),
         Optional(
             "counts", counted,
             messages::Say(
                 Id::WindowHistoryCounts,
                 {{"updated",
                   counted ? std::to_string(run.end->counts->productsUpdated) : std::string()},
                  {"ncm", counted ? std::to_string(run.end->counts->ncmStored) : std::string()}})),
         messages::Text("backup", update::Utf8Path(run.folder.filename())), stateFact})));
  }
  dialogs_.ShowList(
      this,
      Said(Id::WindowHistoryTitle, {{"database", ToCp1252(DatabaseFolderText(DatabasePath))}}),
      lines);
}

void TForm1::GetFileVersion(const std::string& fileName, std::string& version) {
  platform::GetFileVersion(fileName, version);
}

}  // namespace app
