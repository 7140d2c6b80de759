#include "app/form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <initializer_list>

#include "app/dialogs.h"
#include "app/file_name_rules.h"
#include "app/filename_edit.h"
#include "app/list_box.h"
#include "app/text_conversion.h"
#include "platform/backup_folder.h"
#include "platform/program_file.h"
#include "platform/registry.h"
#include "platform/version_info.h"
#include "tables/declarations.h"
#include "update/database_path.h"
#include "update/error_text.h"
#include "update/tax_update.h"
#include "update/undo_backup.h"
#include "update/undo_restore.h"

namespace app {
namespace {

// Stored with the window; seen only when start-up does not reach the steps that replace them.
constexpr const char* kStoredTitle = "Pelmarin";
constexpr const char* kStoredDatabaseName = "D:\\( Testes )\\( Vistrano Teste )";

constexpr const char* kUndoItem = "Desfazer a \xFAltima atualiza\xE7\xE3o\x85";

constexpr int kDesignFontHeight = 13;
constexpr QSize kDesignClient{742, 378};

// The families asked for, best first. On Windows only a family the system has, else its own GUI
// font: under Wine neither "MS Sans Serif" nor "Arial" exists unless Wine's own fonts are installed,
// and the Linux stand-ins that Wine finds among the host's fonts are drawn by its GDI with glyphs
// missing (Liberation Sans's capital "I" at 11 pixels comes back empty), whereas the GUI font is
// the one Wine's own controls are drawn with.
QStringList Families(std::initializer_list<const char*> wanted, std::initializer_list<const char*> standIns) {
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
  font.setFamilies(Families({"MS Sans Serif", "Microsoft Sans Serif"}, {"Liberation Sans", "Arial", "DejaVu Sans"}));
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

// The final message box of an update, after the lists show their last lines.
class WindowMessages : public update::MessageSink {
 public:
  WindowMessages(TForm1& form, Dialogs& dialogs, TListBox& progress, TListBox& log)
      : form_(form), dialogs_(dialogs), progress_(progress), log_(log) {}
  void ShowMessage(const std::string& text) override {
    progress_.Flush();
    log_.Flush();
    dialogs_.ShowMessage(&form_, FromCp1252(form_.ApplicationTitle()), FromCp1252(text));
  }

 private:
  TForm1& form_;
  Dialogs& dialogs_;
  TListBox& progress_;
  TListBox& log_;
};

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

// A backup's time as the operator reads dates, "17/12/2026 14:05:09".
QString BackupTimeText(const std::string& time) {
  const QString stored = QString::fromStdString(time);
  const QDateTime parsed = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return parsed.isValid() ? parsed.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : stored;
}

}  // namespace

// Spans an update or an undo with its closing boxes. A close request that came meanwhile is
// carried out from the event loop once nothing runs, so that the last box is seen first.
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
};

TForm1::TForm1(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      Label1(new QLabel(this)),
      edArquivo(new FilenameEdit(dialogs, this)),
      lb1(new TListBox(this)),
      lb2(new TListBox(this)),
      pmLog(new QMenu(this)),
      miDesfazer(new QAction(this)),
      tbCadpro(tables::MakeCadpro()),
      tbCadNCM(tables::MakeCadNCM()),
      BackupRoot(platform::DefaultBackupFolder()),
      dialogs_(dialogs),
      applicationTitle_(platform::ApplicationTitle(ToCp1252(QString::fromStdString(platform::ProgramFilePath())))),
      terminate_([] { QCoreApplication::quit(); }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kStoredTitle));
  tbCadpro->SetDatabaseName(kStoredDatabaseName);
  tbCadNCM->SetDatabaseName(kStoredDatabaseName);
  BuildControls();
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

  pmLog->setObjectName(QStringLiteral("pmLog"));
  miDesfazer->setObjectName(QStringLiteral("miDesfazer"));
  miDesfazer->setText(FromCp1252(kUndoItem));
  pmLog->addAction(miDesfazer);
  lb2->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position comes in the coordinates of the list's viewport.
  QObject::connect(lb2, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& at) { pmLog->popup(lb2->viewport()->mapToGlobal(at)); });
  QObject::connect(miDesfazer, &QAction::triggered, this, [this] {
    if (Busy()) return;  // never a restore inside an update
    BusyScope busy(*this);
    try {
      miDesfazerClick(miDesfazer);
    } catch (...) {
      ShowException(std::current_exception());
    }
  });
  for (TListBox* list : {lb1, lb2}) {
    list->setFont(font);
    list->SetItemHeight(Scaled(13));
  }

  placements_ = {
      {Label1, QRect(12, 16, 135, 13), false, false},
      {edArquivo, QRect(152, 12, 569, 21), true, false},
      {lb1, QRect(16, 48, 705, 15), true, false},
      {lb2, QRect(16, 72, 705, 296), true, true},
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
    QRect r(Scaled(p.design.x()), Scaled(p.design.y()), Scaled(p.design.width()), Scaled(p.design.height()));
    if (p.anchoredRight) r.setWidth(std::max(0, r.width() + width() - designClient.width()));
    if (p.anchoredBottom) r.setHeight(std::max(0, r.height() + height() - designClient.height()));
    p.widget->setGeometry(r);
  }
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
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
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  dialogs_.ShowError(this, FromCp1252(applicationTitle_), FromCp1252(update::ErrorBoxText(message)));
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  std::string version;
  GetFileVersion(platform::ProgramFilePath(), version);
  setWindowTitle(FromCp1252("Colbrena - Pelmarin - V." + version));
}

void TForm1::FormShow(QObject* /*Sender*/) {
  std::string path;
  ReadRegistryString(update::kRegistryKey, update::kRegistryValue, path);
  DatabasePath = path;
  tbCadpro->SetDatabaseName(DatabasePath);
  tbCadNCM->SetDatabaseName(DatabasePath);
}

void TForm1::FormClose(QObject* /*Sender*/, CloseAction& /*Action*/) {
  tbCadNCM->Close();
  tbCadpro->Close();
  if (terminate_) terminate_();
}

void TForm1::edArquivoAfterDialog(QObject* /*Sender*/, std::string& Name, bool& /*Action*/) {
  if (IsBlank(Name)) return;
  edArquivo->SetCp1252Text(WithoutDoubleQuotes(Name));
  FlushOnExit flush(*lb1, *lb2);
  WindowMessages messages(*this, dialogs_, *lb1, *lb2);
  update::TaxUpdate taxUpdate(*tbCadNCM, *tbCadpro, *lb1, *lb2, messages,
                              [this] { return edArquivo->Cp1252Text(); }, BackupRoot);
  taxUpdate.Run();
}

void TForm1::miDesfazerClick(QObject* /*Sender*/) {
  const QString caption = FromCp1252(applicationTitle_);
  const auto backups = update::ListUndoBackups(BackupRoot, DatabasePath);
  if (backups.empty()) {
    dialogs_.ShowMessage(this, caption,
                         FromCp1252("N\xE3o h\xE1 atualiza\xE7\xE3o a desfazer: nenhum backup da base de dados \"" +
                                    DatabasePath + "\" em \"") +
                             PathText(BackupRoot) + QStringLiteral("\"."));
    return;
  }
  const update::BackupEntry& newest = backups.front();
  const QString question =
      FromCp1252("Desfazer a atualiza\xE7\xE3o de ") + BackupTimeText(newest.manifest.time) +
      FromCp1252(" com o arquivo \"" + newest.manifest.ibptFile +
                 "\"?\n\nA tabela de NCM e os percentuais dos produtos voltam a ser como eram antes dela.");
  if (!dialogs_.Question(this, caption, question)) return;

  const update::UndoBackup backup = update::ReadUndoBackup(newest.folder);
  FlushOnExit flush(*lb1, *lb2);
  WindowMessages messages(*this, dialogs_, *lb1, *lb2);
  update::TaxRestore restore(*tbCadNCM, *tbCadpro, *lb1, *lb2, messages);
  restore.Run(backup);
}

void TForm1::GetFileVersion(const std::string& fileName, std::string& version) {
  platform::GetFileVersion(fileName, version);
}

void TForm1::ReadRegistryString(const std::string& key, const std::string& valueName, std::string& value) {
  platform::ReadRegistryString(key, valueName, value);
}

}  // namespace app
