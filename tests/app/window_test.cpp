// The window at creation and start-up, the file field and the run trigger, closing, undo. Runs on
// the offscreen platform; every box is answered by FakeDialogs. HOME and the XDG folders point
// into each test's temporary folder, so backups and the dialog's fallback folder land there.
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/file_name_rules.h"
#include "app/filename_edit.h"
#include "app/form1.h"
#include "app/list_box.h"
#include "app/qt_texts.h"
#include "app/text_conversion.h"
#include "demo/database.h"
#include "fake_dialogs.h"
#include "messages/message.h"
#include "paradox/fault_injection.h"
#include "platform/decimal_separator.h"
#include "platform/program_file.h"
#include "platform/program_version.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "update/error_text.h"
#include "update/tax_update.h"
#include "update/undo_backup.h"
#include "update/undo_records.h"
#include "update/update_status.h"

namespace {

constexpr int kDemoProducts = 25;
// How the question before running the field's file again, after a cancelled dialog, begins.
const QString kRunAgain = QStringLiteral("Atualizar novamente com o arquivo");

int RecordCount(tables::TTable& table) {
  int count = 0;
  for (table.First(); !table.Eof(); table.Next()) ++count;
  return count;
}

// Every record of a table, its text and number fields (those an update or an undo may write), in
// stored order, read through a component of its own.
std::vector<std::string> TableRows(const QString& database, std::unique_ptr<tables::TTable> table) {
  table->SetDatabaseName(database.toStdString());
  table->Open();
  std::vector<std::string> rows;
  for (table->First(); !table->Eof(); table->Next()) {
    std::string row;
    for (tables::TField* field : table->Fields()) {
      const tables::FieldClass kind = field->Declaration().fieldClass;
      if (field->IsNull()) {
        row += "<null>";
      } else if (kind == tables::FieldClass::String) {
        row += field->AsString();
      } else if (kind == tables::FieldClass::Float) {
        row += QString::number(field->AsFloat(), 'g', 17).toStdString();
      }
      row += ';';
    }
    rows.push_back(row);
  }
  table->Close();
  return rows;
}

struct DatabaseRows {
  std::vector<std::string> ncm;
  std::vector<std::string> products;
  bool operator==(const DatabaseRows&) const = default;
};

// Both tables as they stand on disk; the window's components are closed first (the NCM table stays
// open after an update), and the next update or undo opens them again.
DatabaseRows Rows(app::TForm1& form, const QString& database) {
  form.tbCadNCM->Close();
  form.tbCadpro->Close();
  return {TableRows(database, tables::MakeCadNCM()), TableRows(database, tables::MakeCadpro())};
}

// Calls `action` on every paint of `widget` until removed.
class PaintHook : public QObject {
 public:
  PaintHook(QWidget* widget, std::function<void()> action)
      : widget_(widget), action_(std::move(action)) {
    widget_->installEventFilter(this);
  }
  ~PaintHook() override { widget_->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) action_();
    return false;
  }

 private:
  QWidget* widget_;
  std::function<void()> action_;
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString database_;
  QString ibptFolder_;  // a folder whose name holds a blank
  QString ibptFile_;
  QString home_;
  std::vector<std::pair<const char*, QByteArray>> savedEnvironment_;

  // An empty line: no registry file at all.
  void WriteRegistry(const std::string& valueLine) {
    if (valueLine.empty()) {
      ::setenv("PELMARIN_REGISTRY", dir_->filePath("missing.reg").toLocal8Bit().constData(), 1);
      return;
    }
    const QString path = dir_->filePath("registry.reg");
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n" << valueLine << "\n";
    ::setenv("PELMARIN_REGISTRY", path.toLocal8Bit().constData(), 1);
  }

  // A window shown on the demo database.
  static bool ShowsPortuguese(const QString& text) {
    return FitsCatalogue(app::ToCp1252(text), messages::Language::Portuguese);
  }

  std::unique_ptr<app::TForm1> ShownForm(FakeDialogs& dialogs) {
    auto form = std::make_unique<app::TForm1>(dialogs);
    form->SetTerminate([] {});
    form->show();
    return form;
  }

  // Opens the field's dialog with `text` in the field; the fake answers it.
  // Puts `text` in the file field and cancels the dialog, as an operator does to run the field's
  // file again. The question that comes first is answered Yes and taken off the record, so that a
  // test sees the questions of the update itself; the cancel tests look at it on their own.
  static void Browse(FakeDialogs& dialogs, app::TForm1& form, const QString& text) {
    const std::size_t asked = dialogs.questions.size();
    dialogs.questionAnswers.push_front(true);
    form.edArquivo->setText(text);
    form.edArquivo->Browse();
    if (dialogs.questions.size() > asked && dialogs.questions[asked].text.startsWith(kRunAgain)) {
      dialogs.questions.erase(dialogs.questions.begin() + static_cast<std::ptrdiff_t>(asked));
    } else {
      dialogs.questionAnswers.pop_front();
    }
  }

  // Runs `answer` on the modal box once it is up; closes any box still up after a few seconds,
  // so that a box that never appears cannot hang the test.
  static void AnswerModal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, [answer] {
      if (QWidget* modal = QApplication::activeModalWidget()) answer(modal);
    });
    QTimer::singleShot(5000, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
  }

 private slots:
  // A copy of the demo IBPT file with other percentages on every line.
  QString OtherRatesFile() {
    return WithColumns({{4, "4.25"}, {5, "5.25"}, {6, "6.25"}, {7, "7.25"}}, "outra.csv");
  }

  // A copy of the demo IBPT file with the given columns (0-based) of every data line replaced.
  QString WithColumns(const std::vector<std::pair<std::size_t, QString>>& columns,
                      const QString& name = "vigencia.csv") {
    std::ifstream in(ibptFile_.toStdString(), std::ios::binary);
    std::ostringstream out;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
      if (!header) {
        std::vector<std::string> fields;
        std::stringstream cut(line);
        for (std::string field; std::getline(cut, field, ';');) fields.push_back(field);
        for (const auto& [index, value] : columns) {
          if (index < fields.size()) fields[index] = value.toStdString();
        }
        line.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? ";" : "") + fields[i];
      }
      header = false;
      out << line << "\n";
    }
    const QString path = ibptFolder_ + "/" + name;
    std::ofstream(path.toStdString(), std::ios::binary) << out.str();
    return path;
  }

  // Opens the log list's context menu as a right click does and picks the undo item.
  static void ChooseUndo(app::TForm1& form) {
    QWidget* viewport = form.lb2->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &click);
    QTRY_VERIFY(form.pmLog->isVisible());
    QVERIFY(form.pmLog->actions().contains(form.miDesfazer));
    form.pmLog->hide();
    form.miDesfazer->trigger();
  }

  void initTestCase() {
    platform::SetDecimalSeparator(',');
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      savedEnvironment_.emplace_back(name, qgetenv(name));
    }
  }

  void cleanupTestCase() {
    for (const auto& [name, value] : savedEnvironment_) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    }
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    database_ = dir_->filePath("db");
    demo::DemoOptions options;
    options.products = kDemoProducts;
    options.ibptLines = 40;
    demo::CreateDemoDatabase(database_.toStdString(), options);
    ibptFolder_ = dir_->filePath("Dados IBPT");
    QVERIFY(QDir().mkpath(ibptFolder_));
    ibptFile_ = ibptFolder_ + "/tabela.csv";
    QVERIFY(QFile::copy(database_ + "/ibpt-demo.csv", ibptFile_));
    WriteRegistry("\"PathServidor\"=\"" + database_.toStdString() + "\"");
    home_ = dir_->filePath("home");
    QVERIFY(QDir().mkpath(home_));
    qputenv("HOME", home_.toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir_->filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toLocal8Bit());
  }

  void cleanup() {
    ::unsetenv("PELMARIN_REGISTRY");
    dir_.reset();
  }

  void atCreation() {
    FakeDialogs dialogs;
    app::TForm1 form(dialogs);
    QCOMPARE(form.objectName(), QString("Form1"));
    QCOMPARE(form.windowTitle(), QString("Colbrena - Pelmarin - V.") + platform::kProgramVersion);
    QCOMPARE(form.Label1->text(), QString("Selecione o Arq. IBPT :"));
    QVERIFY(form.Label1->font().bold());
    QCOMPARE(form.edArquivo->text(), QString());
    QCOMPARE(form.lb1->Count(), 0);
    QCOMPARE(form.lb2->Count(), 0);
    QVERIFY(form.DatabasePath.empty());
    QVERIFY(!form.tbCadpro->Active());
    QVERIFY(!form.tbCadNCM->Active());
    QCOMPARE(form.tbCadpro->DatabaseName(), std::string("D:\\( Testes )\\( Vistrano Teste )"));
    QCOMPARE(form.tbCadNCM->DatabaseName(), std::string("D:\\( Testes )\\( Vistrano Teste )"));
    QVERIFY(dialogs.errors.empty());
    QCOMPARE(form.ApplicationTitle(), platform::ApplicationTitle(app::ToCp1252(
                                          QString::fromStdString(platform::ProgramFilePath()))));

    // Tab order after the label: the field, the progress list, the log list.
    QList<QWidget*> order;
    QWidget* w = form.edArquivo;
    do {
      if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
      w = w->nextInFocusChain();
    } while (w != form.edArquivo);
    QCOMPARE(order, (QList<QWidget*>{form.edArquivo, form.lb1, form.lb2}));
    QCOMPARE(form.Label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form.edArquivo->Button()->focusPolicy(), Qt::NoFocus);
  }

  void geometryAndAnchors() {
    FakeDialogs dialogs;
    auto shown = ShownForm(dialogs);
    app::TForm1& form = *shown;
    // The controls in the window's 742 x 412 at the font heights the tests meet: as drawn for 13
    // pixels, and at 12 (Liberation Sans, where "MS Sans Serif" is missing) every drawn value times
    // 12/13 rounded to the nearest pixel, worked out by hand. There the right-anchored widths gain
    // what the scaled drawing leaves of the 742 (57), and the log list's height and the status
    // line's top what it leaves of the 412 (32).
    struct Layout {
      int fontHeight;
      QRect label, field, progress, log, status;
      int buttonWidth;
      int itemHeight;
      int rightGap;  // between the lists' right edges and the client area's
    };
    const Layout layouts[] = {
        {13,
         {12, 16, 135, 13},
         {152, 12, 569, 21},
         {16, 48, 705, 15},
         {16, 72, 705, 296},
         {16, 374, 705, 28},
         21,
         13,
         21},
        {12,
         {11, 15, 125, 12},
         {140, 11, 582, 19},
         {15, 44, 708, 14},
         {15, 66, 708, 305},
         {15, 377, 708, 26},
         19,
         12,
         19},
    };
    const Layout* layout = nullptr;
    for (const Layout& candidate : layouts) {
      if (candidate.fontHeight == form.FontHeight()) layout = &candidate;
    }
    if (layout == nullptr) {
      QFAIL(qPrintable(
          QString("no layout worked out for a font %1 pixels high").arg(form.FontHeight())));
    }
    // The lists' 742 x 378, and the status line below them, under the menu bar and the toolbar.
    const int top = form.BarsHeight();
    QVERIFY(top > 0);
    QCOMPARE(form.mbMenu->geometry().top(), 0);
    QCOMPARE(form.tbAcoes->geometry().bottom() + 1, top);
    QCOMPARE(form.size(), QSize(742, 412 + top));
    QCOMPARE(form.Label1->geometry(), layout->label.translated(0, top));
    QCOMPARE(form.edArquivo->geometry(), layout->field.translated(0, top));
    QCOMPARE(form.lb1->geometry(), layout->progress.translated(0, top));
    QCOMPARE(form.lb2->geometry(), layout->log.translated(0, top));
    QCOMPARE(form.sbStatus->geometry(), layout->status.translated(0, top));
    // The browse button inside the field's one-pixel border, at its right end.
    const int buttonLeft = layout->field.width() - 1 - layout->buttonWidth;
    QCOMPARE(form.edArquivo->Button()->geometry(),
             QRect(buttonLeft, 1, layout->buttonWidth, layout->field.height() - 2));
    QCOMPARE(form.lb1->ItemHeight(), layout->itemHeight);

    // 258 wider and 188 higher.
    form.resize(1000, 600 + top);
    QCOMPARE(form.Label1->geometry(), layout->label.translated(0, top));
    QCOMPARE(form.edArquivo->geometry(), layout->field.translated(0, top).adjusted(0, 0, 258, 0));
    QCOMPARE(form.lb1->geometry(), layout->progress.translated(0, top).adjusted(0, 0, 258, 0));
    QCOMPARE(form.lb2->geometry(), layout->log.translated(0, top).adjusted(0, 0, 258, 188));
    QCOMPARE(form.tbAcoes->width(), 1000);
    // The status line keeps its height and its distance from the bottom edge.
    QCOMPARE(form.sbStatus->geometry(),
             layout->status.translated(0, 188 + top).adjusted(0, 0, 258, 0));
    QVERIFY(form.sbStatus->geometry().top() > form.lb2->geometry().bottom());
    QCOMPARE(form.width() - form.lb2->geometry().right() - 1, layout->rightGap);
    QCOMPARE(form.edArquivo->Button()->geometry().right(), form.edArquivo->width() - 2);

    QCOMPARE(form.lb1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.lb2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }

  void formShowReadsTheRegistry_data() {
    QTest::addColumn<QString>("valueLine");  // empty: no registry file
    QTest::addColumn<QString>("databasePath");
    QTest::addColumn<QString>("error");
    QTest::newRow("value") << "\"PathServidor\"=\"\\\\\\\\servidor\\\\dados\\\\loja\""
                           << "\\\\SERVIDOR\\DADOS\\LOJA"
                           << "";
    QTest::newRow("only a to z raised")
        << QString::fromUtf8("\"PathServidor\"=\"c:\\\\dados\\\\ação\"")
        << QString::fromUtf8("C:\\DADOS\\AçãO") << "";
    QTest::newRow("empty") << "\"PathServidor\"=\"\""
                           << ""
                           << "";
    QTest::newRow("binary without data") << "\"PathServidor\"=hex:"
                                         << ""
                                         << "";
    QTest::newRow("no value") << "\"Outro\"=\"x\""
                              << "#Val"
                              << "";
    QTest::newRow("no file") << ""
                             << "#Reg"
                             << "";
    QTest::newRow("number") << "\"PathServidor\"=dword:00000001"
                            << ""
                            << QString::fromUtf8(
                                   "o valor 'PathServidor' do registro não é um texto.");
  }

  void formShowReadsTheRegistry() {
    QFETCH(QString, valueLine);
    QFETCH(QString, databasePath);
    QFETCH(QString, error);
    WriteRegistry(app::ToCp1252(valueLine));
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QCOMPARE(app::FromCp1252(form->DatabasePath), databasePath);
    if (error.isEmpty()) {
      QVERIFY(dialogs.errors.empty());
      QCOMPARE(form->tbCadpro->DatabaseName(), form->DatabasePath);
      QCOMPARE(form->tbCadNCM->DatabaseName(), form->DatabasePath);
    } else {
      // In the shop's language. The tables keep the location stored with the window.
      QCOMPARE(dialogs.errors.size(), std::size_t{1});
      QCOMPARE(dialogs.errors[0].text, error);
      QCOMPARE(dialogs.errors[0].caption, app::FromCp1252(form->ApplicationTitle()));
      QCOMPARE(form->tbCadpro->DatabaseName(), std::string("D:\\( Testes )\\( Vistrano Teste )"));
      QVERIFY(form->isVisible());
    }
  }

  // The status line says at start-up where the database is, or, marked as a problem, why no
  // update can run there: the operator does not have to choose a file to find out.
  void startUpSaysWhereTheDatabaseIsOrWhyNot_data() {
    QTest::addColumn<QString>("valueLine");  // empty: no registry file
    QTest::addColumn<QString>("shown");      // what the status line's first line holds
    QTest::addColumn<bool>("problem");
    QTest::newRow("the demo database") << "\"PathServidor\"=\"<db>\""
                                       << "Base de dados: <db>" << false;
    QTest::newRow("no registry") << ""
                                 << QString::fromUtf8("não configurada: o registro não tem a chave")
                                 << true;
    QTest::newRow("no value") << "\"Outro\"=\"x\""
                              << "falta o valor PathServidor" << true;
    QTest::newRow("blank value") << "\"PathServidor\"=\"\""
                                 << QString::fromUtf8("o valor PathServidor do registro está vazio")
                                 << true;
    QTest::newRow("alias nobody defined")
        << "\"PathServidor\"=\"Loja\""
        << QString::fromUtf8("\"Loja\" não é uma pasta nem um alias definido") << true;
    QTest::newRow("missing folder, as written")
        << "\"PathServidor\"=\"<dir>/Loja Nova\""
        << QString::fromUtf8("\"<dir>/Loja Nova\": pasta não encontrada") << true;
    QTest::newRow("folder without tables")
        << "\"PathServidor\"=\"<dir>/Dados IBPT\""
        << QString::fromUtf8("a tabela CADPRO.DB não foi encontrada") << true;
  }

  void startUpSaysWhereTheDatabaseIsOrWhyNot() {
    QFETCH(QString, valueLine);
    QFETCH(QString, shown);
    QFETCH(bool, problem);
    for (QString* text : {&valueLine, &shown})
      text->replace("<db>", database_).replace("<dir>", dir_->path());
    WriteRegistry(app::ToCp1252(valueLine));
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QVERIFY(dialogs.errors.empty());
    const QString firstLine = form->sbStatus->toolTip().section('\n', 0, 0);
    QVERIFY2(firstLine.contains(shown), qPrintable(firstLine));
    QCOMPARE(firstLine.contains(QString::fromUtf8("nenhuma atualização é possível")), problem);
    const QColor colour = form->sbStatus->palette().color(QPalette::WindowText);
    QCOMPARE(colour == QColor(Qt::darkRed), problem);
    // Worded by the catalogue: the label, the problem, the last update's line.
    const QString label = QString::fromUtf8("Base de dados: ");
    QVERIFY(firstLine.startsWith(label));
    if (problem) QVERIFY2(ShowsPortuguese(firstLine.mid(label.size())), qPrintable(firstLine));
    QVERIFY2(ShowsPortuguese(form->sbStatus->toolTip().section('\n', 1)),
             qPrintable(form->sbStatus->toolTip()));
  }

  // The log menu, and the status line after an update and after a dry run, in the catalogue's
  // Portuguese (the boxes are checked by FakeDialogs itself).
  void menusAndStatusLineSpeakPortuguese() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    for (QAction* item : form->pmLog->actions()) {
      if (!item->isSeparator()) QVERIFY2(ShowsPortuguese(item->text()), qPrintable(item->text()));
    }
    Browse(dialogs, *form, ibptFile_);
    const auto statusParts = [&form] {
      const QString whole = form->sbStatus->toolTip();
      return QStringList{whole.section('\n', 0, 0).section(QStringLiteral("   |   "), 1),
                         whole.section('\n', 1)};
    };
    for (const QString& part : statusParts()) QVERIFY2(ShowsPortuguese(part), qPrintable(part));
    dialogs.answers.push_back({true, ibptFile_});
    form->miSimular->trigger();
    for (const QString& part : statusParts()) QVERIFY2(ShowsPortuguese(part), qPrintable(part));
  }

  void cancelWithNothingToRunDoesNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   \t ";
    QTest::newRow("windows folder") << "C:\\_NFe\\xmls\\";
    QTest::newRow("existing folder") << "<db>/";
  }

  void cancelWithNothingToRunDoesNothing() {
    QFETCH(QString, text);
    text.replace("<db>", database_);
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, text);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    QVERIFY(dialogs.errors.empty());
    QVERIFY(dialogs.messages.empty());
    QCOMPARE(form->lb1->Count(), 0);
    QVERIFY(!form->tbCadNCM->Active());
    QCOMPARE(form->edArquivo->text(), text);
  }

  void cancelWithAQuotedPathRunsTheUpdate() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, "\"" + ibptFile_ + "\"");
    QCOMPARE(dialogs.requests.at(0).fileName, ibptFile_);
    QCOMPARE(dialogs.requests.at(0).initialFolder, ibptFolder_ + "/");
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QCOMPARE(dialogs.messages[0].text, QString("Processo Encerrado !!"));
    QCOMPARE(dialogs.messages[0].caption, app::FromCp1252(form->ApplicationTitle()));
    QCOMPARE(form->edArquivo->text(), ibptFile_);
    QCOMPARE(form->lb2->Count(), kDemoProducts);
    QCOMPARE(form->lb2->ItemIndex(), kDemoProducts - 1);
    // The NCM table stays open after the update, the product table is closed.
    QVERIFY(form->tbCadNCM->Active());
    QVERIFY(!form->tbCadpro->Active());
    QVERIFY(RecordCount(*form->tbCadNCM) > 0);

    // Cancelling again runs the whole update again on the same file.
    Browse(dialogs, *form, form->edArquivo->text());
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
  }

  // A cancelled dialog no longer runs the update unasked: the question names the file, and No, the
  // default, changes nothing (no backup, no table touched, the lists as they were); Yes runs it.
  void cancelAsksBeforeRunningTheFieldsFileAgain() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, ibptFile_);
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    const DatabaseRows before = Rows(*form, database_);
    const QStringList log = [&] {
      QStringList lines;
      for (const std::string& line : form->lb2->Lines()) lines << app::FromCp1252(line);
      return lines;
    }();
    const QString backups = dir_->filePath("data/pelmarin/backups");
    const QStringList backupsBefore = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    form->edArquivo->setText("\"" + ibptFile_ + "\"");
    form->edArquivo->Browse();  // cancelled, answered No
    QCOMPARE(dialogs.questions.size(), std::size_t{1});
    QCOMPARE(dialogs.questions[0].caption, app::FromCp1252(form->ApplicationTitle()));
    QCOMPARE(dialogs.questions[0].text, kRunAgain + " \"" + ibptFile_ + "\"?");
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QVERIFY(dialogs.errors.empty());
    QVERIFY(Rows(*form, database_) == before);
    QCOMPARE(QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot), backupsBefore);
    QStringList logAfter;
    for (const std::string& line : form->lb2->Lines()) logAfter << app::FromCp1252(line);
    QCOMPARE(logAfter, log);
    QCOMPARE(form->edArquivo->text(), "\"" + ibptFile_ + "\"");

    dialogs.questionAnswers = {true};
    form->edArquivo->Browse();  // cancelled, answered Yes
    QCOMPARE(dialogs.questions.size(), std::size_t{2});
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
    QCOMPARE(dialogs.messages.back().text, QString("Processo Encerrado !!"));

    // An accepted dialog runs at once, without the question.
    dialogs.answers.push_back({true, ibptFile_});
    form->edArquivo->Browse();
    QCOMPARE(dialogs.questions.size(), std::size_t{2});
    QCOMPARE(dialogs.messages.size(), std::size_t{3});
  }

  void cancelWithAnUnquotedBlankRunsOnTheFirstElement() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, ibptFile_);  // a first update fills the NCM table
    const int stored = RecordCount(*form->tbCadNCM);
    QVERIFY(stored > 0);

    const QString missing = ibptFolder_ + "/nova.csv";
    Browse(dialogs, *form, missing);
    const QString firstElement = dir_->filePath("Dados");
    QCOMPARE(dialogs.requests.back().fileName, firstElement);
    QCOMPARE(form->edArquivo->text(), firstElement);
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QVERIFY2(dialogs.errors[0].text.startsWith(
                 QString::fromUtf8("Não foi possível abrir o arquivo \"") + firstElement + "\""),
             qPrintable(dialogs.errors[0].text));
    QCOMPARE(dialogs.errors[0].caption, app::FromCp1252(form->ApplicationTitle()));
    QCOMPARE(RecordCount(*form->tbCadNCM), stored);  // a file that cannot be opened changes nothing
    QCOMPARE(dialogs.messages.size(), std::size_t{1});  // only the first update's
  }

  // A name with characters Windows-1252 lacks opens all the same: the field, the update and the
  // dry run keep every character of it.
  void aFileNameOutsideWindows1252Runs() {
    const QString odd = dir_->filePath(QString::fromUtf8("tabela-\u65E5-\u03A9.csv"));
    QVERIFY(QFile::copy(ibptFile_, odd));
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    dialogs.answers.push_back({true, odd});
    Browse(dialogs, *form, "");
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QCOMPARE(dialogs.messages[0].text, QString("Processo Encerrado !!"));
    QCOMPARE(form->edArquivo->text(), odd);
    QVERIFY(RecordCount(*form->tbCadNCM) > 0);
    dialogs.answers.push_back({true, odd});
    form->miSimular->trigger();
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
  }

  void acceptedFiles_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("endsNormally");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<QString>("error");  // how the error box's text starts
    QTest::newRow("blank, ends normally") << "<ibpt>" << true << "\"<ibpt>\""
                                          << "";
    QTest::newRow("blank, ends with an error")
        << "<folder>/missing.csv" << false << "<folder>/missing.csv"
        << QString::fromUtf8("Não foi possível abrir o arquivo \"<folder>/missing.csv\"");
    QTest::newRow("no such file") << "<dir>/nada.csv" << false << "<dir>/nada.csv"
                                  << QString::fromUtf8(
                                         "Não foi possível abrir o arquivo \"<dir>/nada.csv\"");
    QTest::newRow("a picture")
        << "<dir>/imagem.png" << false << "<dir>/imagem.png"
        << QString::fromUtf8(
               "O arquivo escolhido \"<dir>/imagem.png\" não é uma tabela IBPT em texto:");
  }

  void acceptedFiles() {
    QFETCH(QString, chosen);
    QFETCH(bool, endsNormally);
    QFETCH(QString, fieldAfter);
    QFETCH(QString, error);
    for (QString* s : {&chosen, &fieldAfter, &error}) {
      s->replace("<ibpt>", ibptFile_)
          .replace("<folder>", ibptFolder_)
          .replace("<dir>", dir_->path());
    }
    std::ofstream(dir_->filePath("imagem.png").toStdString(), std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, ibptFile_);
    const int stored = RecordCount(*form->tbCadNCM);
    QVERIFY(stored > 0);
    dialogs.answers.push_back({true, chosen});
    Browse(dialogs, *form, "");
    QCOMPARE(form->edArquivo->text(), fieldAfter);
    if (endsNormally) {
      QVERIFY(dialogs.errors.empty());
      QCOMPARE(dialogs.messages.size(), std::size_t{2});
      // The chosen file's folder is where the dialog starts next time.
      Browse(dialogs, *form, "");
      QCOMPARE(dialogs.requests.back().initialFolder, ibptFolder_ + "/");
    } else {
      QCOMPARE(dialogs.errors.size(), std::size_t{1});
      const QString text = dialogs.errors[0].text;
      QVERIFY2(text.startsWith(error), qPrintable(text));
      QVERIFY(text.endsWith('.'));
      QCOMPARE(RecordCount(*form->tbCadNCM), stored);
    }
  }

  // The rule applies to the Portuguese text the box shows; a failure that carries no message of the
  // catalogue is shown in plain Portuguese words, never with its English what().
  void errorBoxTextFollowsTheFullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QString::fromUtf8("tbCadNCM: tabela ocupada")
                            << QString::fromUtf8("tbCadNCM: tabela ocupada.");
    QTest::newRow("quote") << "o valor 'PathServidor'"
                           << "o valor 'PathServidor'";
    QTest::newRow("parenthesis") << "x (y)"
                                 << "x (y)";
    QTest::newRow("accented") << QString::fromUtf8("NCM NÃO") << QString::fromUtf8("NCM NÃO.");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no message of ours")
        << "<runtime_error>"
        << QString::fromUtf8("falha inesperada do programa; nada mais foi feito.");
  }

  void errorBoxTextFollowsTheFullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    FakeDialogs dialogs;
    dialogs.checkTexts = message == "<runtime_error>";
    app::TForm1 form(dialogs);
    const std::string text = app::ToCp1252(message);
    if (message == "<runtime_error>") {
      form.ShowException(std::make_exception_ptr(std::runtime_error("Table is busy")));
    } else {
      form.ShowException(std::make_exception_ptr(messages::Failure(
          messages::Say(messages::Id::SystemReason, {{"system", text}, {"reason", text}}))));
    }
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QCOMPARE(dialogs.errors[0].text, shown);
    QCOMPARE(dialogs.errors[0].caption, app::FromCp1252(form.ApplicationTitle()));
  }

  void closingClosesBothTables() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    bool terminated = false;
    form->SetTerminate([&] { terminated = true; });
    Browse(dialogs, *form, ibptFile_);
    QVERIFY(form->tbCadNCM->Active());
    QVERIFY(form->close());
    QVERIFY(!form->tbCadNCM->Active());
    QVERIFY(!form->tbCadpro->Active());
    QVERIFY(terminated);
    QVERIFY(!form->isVisible());
  }

  // A failure inside FormClose is shown, and the window stays open.
  void failedCloseKeepsTheWindow() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    form->SetTerminate([] {
      throw tables::TableError(messages::Message(
          messages::Id::TablesComponent,
          {messages::Text("component", "tbCadNCM"),
           messages::Wrapped("reason", messages::Message(messages::Id::TablesOpenDataset))}));
    });
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QCOMPARE(dialogs.errors[0].text,
             QString::fromUtf8(
                 "tbCadNCM: a tabela está aberta e não aceita esta operação (falha interna)"));
  }

  // A close request while an update runs, or while its last box is up, leaves the update to end
  // and closes the window afterwards.
  void closeDuringAnUpdateWaitsForItsEnd_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("products being written") << "products";
    QTest::newRow("final box up") << "message";
    QTest::newRow("error box up") << "error";
  }

  void closeDuringAnUpdateWaitsForItsEnd() {
    QFETCH(QString, when);
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    bool terminated = false;
    form->SetTerminate([&] { terminated = true; });
    bool requested = false;
    bool closedMeanwhile = false;
    bool productsOpen = false;
    const auto requestClose = [&] {
      if (requested) return;
      requested = true;
      productsOpen = form->tbCadpro->Active();
      const bool closed = form->close();
      closedMeanwhile = closed || !form->isVisible() || terminated;
    };
    std::unique_ptr<PaintHook> hook;
    if (when == "products") {
      hook = std::make_unique<PaintHook>(form->lb2->viewport(), [&] {
        if (form->lb2->Count() > 0) requestClose();
      });
    } else {
      dialogs.onBox = requestClose;
    }
    Browse(dialogs, *form, when == "error" ? dir_->filePath("nada.csv") : ibptFile_);
    hook.reset();
    QVERIFY(requested);
    QVERIFY(!closedMeanwhile);
    if (when == "products") QVERIFY(productsOpen);
    if (when == "error") {
      QCOMPARE(dialogs.errors.size(), std::size_t{1});
    } else {
      // The update went through to its end.
      QVERIFY(dialogs.errors.empty());
      QCOMPARE(dialogs.messages.size(), std::size_t{1});
      QCOMPARE(form->lb2->Count(), kDemoProducts);
    }
    QVERIFY(form->isVisible());
    QVERIFY(!terminated);
    QTRY_VERIFY(!form->isVisible());
    QVERIFY(terminated);
    QVERIFY(!form->tbCadNCM->Active());
    QVERIFY(!form->tbCadpro->Active());
  }

  // Update with other rates, then undo from the log list's menu: both tables as before the update.
  void undoPutsBackWhatTheLastUpdateReplaced() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    const QString caption = app::FromCp1252(form->ApplicationTitle());
    QCOMPARE(form->miDesfazer->text(), QString::fromUtf8("&Desfazer a última atualização…"));

    // Nothing to undo yet: the item cannot be chosen.
    QVERIFY(!form->miDesfazer->isEnabled());
    QVERIFY(dialogs.questions.empty());
    QVERIFY(dialogs.messages.empty());

    Browse(dialogs, *form, ibptFile_);
    const DatabaseRows before = Rows(*form, database_);
    const QString otherRates = OtherRatesFile();
    Browse(dialogs, *form, otherRates);
    const DatabaseRows updated = Rows(*form, database_);
    QVERIFY(updated.ncm != before.ncm);
    QVERIFY(updated.products != before.products);
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
    QVERIFY(form->miDesfazer->isEnabled());

    ChooseUndo(*form);  // answered No
    QCOMPARE(dialogs.questions.size(), std::size_t{1});
    const QString question = dialogs.questions[0].text;
    QCOMPARE(dialogs.questions[0].caption, caption);
    QVERIFY2(question.contains(QDate::currentDate().toString("dd/MM/yyyy")), qPrintable(question));
    QVERIFY2(question.contains("\"" + otherRates + "\""), qPrintable(question));
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
    QVERIFY(Rows(*form, database_) == updated);

    dialogs.questionAnswers = {true};
    ChooseUndo(*form);
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(dialogs.messages.size(), std::size_t{3});
    QCOMPARE(dialogs.messages.back().text, QString::fromUtf8("Restauração Encerrada !!"));
    // The status line names the table the first update applied, which the database holds again.
    QVERIFY2(form->sbStatus->toolTip().contains(
                 QString::fromUtf8("   |   Tabela IBPT, versão ") +
                 QString::fromStdString(update::AppliedTableFacts(
                                            update::HistoryOf(update::ListRuns(form->HistoryRoots(),
                                                                               form->DatabasePath))
                                                .applied->manifest)
                                            .version)) &&
                 form->sbStatus->toolTip().contains(
                     QString::fromUtf8("\nÚltima atualização desfeita. Última atualização: ")),
             qPrintable(form->sbStatus->toolTip()));
    QCOMPARE(dialogs.messages.back().caption, caption);
    QVERIFY(form->lb2->Count() > 0);
    QVERIFY(Rows(*form, database_) == before);
    QVERIFY(!dialogs.questions[0].text.contains(QString::fromUtf8("já foi restaurado")));

    // Offered again, the backup it has just put back says so.
    ChooseUndo(*form);  // answered No
    QVERIFY2(dialogs.questions.back().text.contains(
                 QString::fromUtf8("Este backup já foi restaurado em ")),
             qPrintable(dialogs.questions.back().text));
    QVERIFY(Rows(*form, database_) == before);
  }

  // On a mount that keeps file locks on this computer the update and the undo ask whether the
  // retail system is closed everywhere and no other copy runs; No changes nothing. Such a mount
  // needs a server: the SMB share test (tests/update/smb_share_test.sh) runs this case with
  // PELMARIN_LOCAL_LOCKS_DATABASE naming a demo database on its smbnetfs mount.
  void localLocksAreAskedAbout() {
    const QString database = qEnvironmentVariable("PELMARIN_LOCAL_LOCKS_DATABASE");
    if (database.isEmpty()) {
      QSKIP("needs a database on a mount that keeps locks local (the SMB share test gives one)");
    }
    WriteRegistry("\"PathServidor\"=\"" + database.toStdString() + "\"");
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    const DatabaseRows before = Rows(*form, database);
    const QString asks = QString::fromUtf8(
        "que mantém os bloqueios de arquivo neste computador: as outras estações não veem os "
        "bloqueios que este programa faz nas tabelas, nem ele os delas.\n\nO sistema de "
        "retaguarda está fechado em todas as estações, sem outra cópia deste programa aberta?");

    Browse(dialogs, *form, ibptFile_);  // answered No
    QCOMPARE(dialogs.questions.size(), std::size_t{1});
    // The registry's value arrives in capitals, and the window names the folder as it came.
    QVERIFY2(
        dialogs.questions[0].text.startsWith(
            QString::fromUtf8("A pasta do banco de dados \"%1\" está na montagem ").arg(database),
            Qt::CaseInsensitive),
        qPrintable(dialogs.questions[0].text));
    QVERIFY2(dialogs.questions[0].text.contains("(tipo fuse.smbnetfs, de smbnetfs)"),
             qPrintable(dialogs.questions[0].text));
    QVERIFY2(dialogs.questions[0].text.endsWith(asks), qPrintable(dialogs.questions[0].text));
    QVERIFY(dialogs.errors.empty());
    QVERIFY(dialogs.messages.empty());
    QVERIFY2(form->sbStatus->text().endsWith(QString::fromUtf8(
                 "\nAtualização não feita: o sistema de retaguarda pode estar aberto e nada foi "
                 "alterado.")),
             qPrintable(form->sbStatus->text()));
    QVERIFY(Rows(*form, database) == before);

    dialogs.questionAnswers = {true};
    Browse(dialogs, *form, ibptFile_);
    QCOMPARE(dialogs.questions.size(), std::size_t{2});
    QVERIFY(dialogs.questions[1].text.endsWith(asks));
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QVERIFY(form->sbStatus->text().contains("Produtos atualizados: "));
    const DatabaseRows updated = Rows(*form, database);
    QVERIFY(updated != before);

    dialogs.questionAnswers = {true};  // undo: Yes; the locks: No
    ChooseUndo(*form);
    QCOMPARE(dialogs.questions.size(), std::size_t{4});
    QVERIFY(dialogs.questions[3].text.endsWith(asks));
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QVERIFY2(dialogs.errors[0].text.contains(QString::fromUtf8(
                 "Feche o sistema em todas as estações, confira que nenhuma outra cópia deste "
                 "programa está aberta e confirme. Nada foi alterado.")),
             qPrintable(dialogs.errors[0].text));
    QVERIFY(Rows(*form, database) == updated);

    dialogs.questionAnswers = {true, true};
    ChooseUndo(*form);
    QCOMPARE(dialogs.questions.size(), std::size_t{6});
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QCOMPARE(dialogs.messages.back().text, QString::fromUtf8("Restauração Encerrada !!"));
    QVERIFY(Rows(*form, database) == before);
  }

  // A backup that cannot be read is reported in the error box, and neither table changes.
  void undoFromADamagedBackupChangesNothing() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, ibptFile_);
    const auto backups = update::ListUndoBackups(form->HistoryRoots(), form->DatabasePath);
    QCOMPARE(backups.size(), std::size_t{1});
    QVERIFY(backups[0].folder.string().starts_with(dir_->path().toStdString()));
    std::ofstream(backups[0].folder / "cadncm.csv", std::ios::app) << "not;a;record\n";
    const DatabaseRows updated = Rows(*form, database_);

    dialogs.questionAnswers = {true};
    ChooseUndo(*form);
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QVERIFY2(dialogs.errors[0].text.contains("cadncm.csv"), qPrintable(dialogs.errors[0].text));
    QCOMPARE(dialogs.messages.size(), std::size_t{1});  // only the update's
    QVERIFY(Rows(*form, database_) == updated);
    QVERIFY(!form->Busy());
  }

  // The status line: the folder from the start, the table's facts as soon as the update has read
  // the file (already while the products are written), the summary at the end.
  void statusLineShowsFolderTableAndSummary() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    // At start-up the second line tells the last update the backups record: none yet.
    QCOMPARE(form->sbStatus->toolTip(), "Base de dados: " + database_ +
                                            QString::fromUtf8("\nNenhuma atualização registrada."));
    QString duringTheRun;
    {
      PaintHook hook(form->lb2->viewport(), [&] {
        if (duringTheRun.isEmpty() && form->lb2->Count() > 0)
          duringTheRun = form->sbStatus->toolTip();
      });
      Browse(dialogs, *form, ibptFile_);
    }
    QVERIFY(dialogs.errors.empty());
    QVERIFY(form->LastResult().has_value());
    const update::UpdateResult& result = *form->LastResult();
    const update::TableFacts& facts = result.facts;
    QVERIFY(!facts.version.empty() && !facts.key.empty() && facts.validFrom && facts.validUntil);
    const QString table = QString::fromStdString("Tabela IBPT, vers\u00e3o " + facts.version +
                                                 ", chave " + facts.key) +
                          QString::fromUtf8(", vigência ") +
                          QString::fromStdString(update::DateText(*facts.validFrom)) + " a " +
                          QString::fromStdString(update::DateText(*facts.validUntil));
    const QString firstLine = "Base de dados: " + database_ + "   |   " + table;
    QCOMPARE(duringTheRun, firstLine + "\n");
    const update::UpdateCounters& c = result.counters;
    QCOMPARE(c.productsUpdated + c.productsWithoutNcm + c.productsNotFound, kDemoProducts);
    const QString summary =
        QString::fromUtf8(
            "Produtos atualizados: %1, sem NCM: %2, NCM não localizado: %3; NCM gravados: %4, "
            "linhas do arquivo ignoradas: %5")
            .arg(c.productsUpdated)
            .arg(c.productsWithoutNcm)
            .arg(c.productsNotFound)
            .arg(c.ncmStored)
            .arg(c.linesSkipped);
    QCOMPARE(form->sbStatus->toolTip(), firstLine + "\n" + summary);
    // A narrower window cuts the folder's middle, never its start or its own name, and the line
    // fits the window.
    const QSize size = form->size();
    for (const int width : {size.width(), size.width() - 250}) {
      form->resize(width, size.height());
      // The table and the summary are wrapped at blanks where they do not fit: their words, every
      // number whole.
      const QStringList shown = form->sbStatus->text().split('\n');
      QVERIFY(shown.size() >= 2);
      const QString joined = shown.join(' ');
      QVERIFY2(joined.endsWith(' ' + summary) && joined.contains(table), qPrintable(joined));
      for (const QString& line : shown) {
        QVERIFY(form->sbStatus->fontMetrics().horizontalAdvance(line) <=
                form->sbStatus->contentsRect().width());
      }
      QVERIFY(form->sbStatus->height() >=
              shown.size() * form->sbStatus->fontMetrics().lineSpacing());
      QVERIFY(form->sbStatus->geometry().top() > form->lb2->geometry().bottom());
      if (shown[0] == firstLine || shown[0] == "Base de dados: " + database_) continue;
      QVERIFY2(shown[0].startsWith("Base de dados: " + database_.left(4)) &&
                   shown[0].contains(QChar(0x2026)),
               qPrintable(shown[0]));
    }
    form->resize(size);

    // A file without the facts says so; a failed update leaves no summary of an earlier one.
    const QString plain = ibptFolder_ + "/propria.csv";
    std::ofstream(plain.toStdString(), std::ios::binary) << "codigo;ex;tipo;descricao;a;b;c;d\n"
                                                            "22030000;;0;Cerveja;1.5;2.5;3.5;0;\n";
    Browse(dialogs, *form, plain);
    QVERIFY2(form->sbStatus->toolTip().startsWith(
                 "Base de dados: " + database_ +
                 QString::fromUtf8(
                     "   |   Tabela IBPT sem versão nem vigência\nProdutos atualizados: ")),
             qPrintable(form->sbStatus->toolTip()));
    // A line that mixes both decimal marks stored nothing, and the summary says why.
    std::ofstream(plain.toStdString(), std::ios::binary) << "codigo;ex;tipo;descricao;a;b;c;d\n"
                                                            "22030000;;0;Cerveja;1,5;2,5;3,5;0;\n"
                                                            "22021000;;0;Refri;1.5;2,5;3.5;0;\n";
    Browse(dialogs, *form, plain);
    QVERIFY2(form->sbStatus->toolTip().endsWith(QString::fromUtf8(
                 "linhas do arquivo ignoradas: 1 (1 delas com \".\" e \",\" misturados nos "
                 "percentuais: veja o relatório de problemas)")),
             qPrintable(form->sbStatus->toolTip()));
    Browse(dialogs, *form, dir_->filePath("nada.csv"));
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    // The table named is still the one the database holds.
    QCOMPARE(form->sbStatus->toolTip(),
             "Base de dados: " + database_ +
                 QString::fromUtf8("   |   Tabela IBPT sem versão nem vigência\n"
                                   "Atualização não feita: nada foi alterado."));
    QVERIFY(!form->LastResult().has_value());
    // The refused run's lists are its own: the earlier run's log lines are gone, not saved as its.
    QCOMPARE(form->lb2->Count(), 0);
  }

  // Outside its validity the table is used only on Yes; No (the default) changes nothing, shows no
  // error and says why in the status line.
  void tableOutsideItsValidityIsAskedAbout_data() {
    QTest::addColumn<int>("monthsFromToday");  // the validity: the month this far from today
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("words");
    QTest::newRow("expired, no") << -3 << false << QString::fromUtf8("ela está vencida.");
    QTest::newRow("expired, yes") << -3 << true << QString::fromUtf8("ela está vencida.");
    QTest::newRow("not yet, no") << 2 << false << QString::fromUtf8("ela ainda não está em vigor.");
  }

  // The status line says how far a failed update came, as the update's progress has it: a failed
  // write before the first change leaves both tables as they were, one during the refill leaves
  // CADNCM put back, and only one in the product walk is an interrupted update.
  void statusLineSaysHowFarAFailedUpdateCame() {
    const QString pristine = dir_->filePath("pristine");
    QVERIFY(QDir().mkpath(pristine));
    for (const QString& name : QDir(database_).entryList(QDir::Files)) {
      QVERIFY(QFile::copy(database_ + "/" + name, pristine + "/" + name));
    }
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    const DatabaseRows before = Rows(*form, database_);
    const auto said = [](messages::Id id) {
      return app::FromCp1252(messages::Message(id).Worded(messages::Language::Portuguese));
    };
    const QString notDone = said(messages::Id::WindowNotDone);
    const QString putBack = said(messages::Id::WindowNotDonePutBack);
    const QString interrupted = said(messages::Id::WindowInterrupted);
    std::vector<QString> seen;
    for (int writesBefore = 0; seen.empty() || seen.back() != interrupted; ++writesBefore) {
      QVERIFY2(writesBefore < 1000, "the walk was never reached");
      for (const QString& name : QDir(pristine).entryList(QDir::Files)) {
        QFile::remove(database_ + "/" + name);
        QVERIFY(QFile::copy(pristine + "/" + name, database_ + "/" + name));
      }
      paradox::InjectWriteFault(writesBefore, paradox::WriteFault::Throw);
      Browse(dialogs, *form, ibptFile_);
      paradox::ClearWriteFault();
      const QString status = form->sbStatus->toolTip().section('\n', -1);
      if (status != notDone && status != putBack && status != interrupted) break;  // no fault
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      if (status != interrupted) QVERIFY2(Rows(*form, database_) == before, qPrintable(status));
    }
    QCOMPARE(seen, (std::vector<QString>{notDone, putBack, interrupted}));
  }

  void tableOutsideItsValidityIsAskedAbout() {
    QFETCH(int, monthsFromToday);
    QFETCH(bool, answer);
    QFETCH(QString, words);
    const QDate month = QDate::currentDate().addMonths(monthsFromToday);
    const QString from = QDate(month.year(), month.month(), 1).toString("dd/MM/yyyy");
    const QString until =
        QDate(month.year(), month.month(), month.daysInMonth()).toString("dd/MM/yyyy");
    // A later version than the first update's, so that validity is the one question.
    const QString file = WithColumns({{8, from}, {9, until}, {11, "99.1.E"}});
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, ibptFile_);
    const DatabaseRows before = Rows(*form, database_);
    dialogs.messages.clear();

    if (answer) dialogs.questionAnswers = {true};
    Browse(dialogs, *form, file);
    QCOMPARE(dialogs.questions.size(), std::size_t{1});
    const QString question = dialogs.questions[0].text;
    QCOMPARE(dialogs.questions[0].caption, app::FromCp1252(form->ApplicationTitle()));
    QCOMPARE(
        question,
        QString::fromUtf8("A tabela IBPT \"%1\", versão 99.1.E, vale de %2 a %3 e hoje é %4: %5\n\n"
                          "Atualizar os produtos com esta tabela assim mesmo?")
            .arg(file, from, until, QDate::currentDate().toString("dd/MM/yyyy"), words));
    QVERIFY(dialogs.errors.empty());
    if (answer) {
      QCOMPARE(dialogs.messages.size(), std::size_t{1});
      QVERIFY(form->sbStatus->text().contains("Produtos atualizados: "));
      QCOMPARE(update::ListUndoBackups(form->HistoryRoots(), form->DatabasePath).size(),
               std::size_t{2});
    } else {
      QVERIFY(dialogs.messages.empty());
      QVERIFY2(form->sbStatus->text().endsWith(QString::fromUtf8(
                   "\nAtualização não feita: a tabela está fora da vigência e nada foi alterado.")),
               qPrintable(form->sbStatus->text()));
      QVERIFY(Rows(*form, database_) == before);
      QCOMPARE(update::ListUndoBackups(form->HistoryRoots(), form->DatabasePath).size(),
               std::size_t{1});
      QVERIFY(!form->LastResult().has_value());
    }
  }

  // The menu's items, and Ctrl+C in the log list copying what is selected: one line, a range
  // extended with Shift, every line with Ctrl+A.
  void copyingTheSelectedLogLines() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QList<QAction*> items;
    for (QAction* action : form->pmLog->actions()) {
      if (!action->isSeparator()) items.push_back(action);
    }
    QCOMPARE(items, (QList<QAction*>{form->miCopiar, form->miSalvarRelatorio, form->miSalvarLog,
                                     form->miSimular, form->miDesfazer}));
    QStringList texts;
    for (QAction* action : items) texts << action->text();
    QCOMPARE(texts, (QStringList{"&Copiar", QString::fromUtf8("Salvar &relatório de problemas…"),
                                 QString::fromUtf8("Salvar &log…"),
                                 QString::fromUtf8("&Simular atualização…"),
                                 QString::fromUtf8("&Desfazer a última atualização…")}));

    Browse(dialogs, *form, ibptFile_);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const std::vector<std::string>& lines = form->lb2->Lines();
    const auto text = [&](int from, int to) {
      QString joined;
      for (int i = from; i <= to; ++i)
        joined += app::FromCp1252(lines[static_cast<std::size_t>(i)]) + "\n";
      return joined;
    };
    form->lb2->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(form->lb2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text(kDemoProducts - 1, kDemoProducts - 1));
    QTest::keyClick(form->lb2, Qt::Key_Home);
    QTest::keyClick(form->lb2, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(form->lb2, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(form->lb2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text(0, 2));
    QTest::keyClick(form->lb2, Qt::Key_Up);  // without Shift: one line again
    form->miCopiar->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text(1, 1));
    QTest::keyClick(form->lb2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->lb2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text(0, kDemoProducts - 1));
    // The progress list keeps one selected line.
    QCOMPARE(form->lb1->SelectedLines().size(), std::size_t{1});

    // A right click inside a selection keeps it for the menu's "Copiar"; outside, it selects the
    // row clicked.
    QTest::keyClick(form->lb2, Qt::Key_Home);
    QTest::keyClick(form->lb2, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(form->lb2, Qt::Key_Down, Qt::ShiftModifier);
    const int rowHeight = form->lb2->ItemHeight();
    QTest::mousePress(form->lb2->viewport(), Qt::RightButton, {},
                      QPoint(10, rowHeight + rowHeight / 2));
    form->pmLog->hide();
    form->miCopiar->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text(0, 2));
    QTest::mousePress(form->lb2->viewport(), Qt::RightButton, {},
                      QPoint(10, 4 * rowHeight + rowHeight / 2));
    form->pmLog->hide();
    form->miCopiar->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text(4, 4));

    // Shift+F10 opens the menu as the Menu key does.
    QVERIFY(!form->pmLog->isVisible());
    QTest::keyClick(form->lb2, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(form->pmLog->isVisible());
    form->pmLog->hide();
  }

  // A table of another state than the last one applied, or of an older version, is asked about
  // before anything changes, both states or versions named; No (the default) changes nothing, Yes
  // runs the update. The demo's own table names no state: the first update here is SP's.
  void anotherStatesOrAnOlderTableIsAskedAbout() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    // Copies of the demo's table, which is valid today, under a state's file name and a version.
    Browse(dialogs, *form, WithColumns({{11, "26.2.B"}}, "TabelaIBPTaxSP26.2.B.csv"));
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    const DatabaseRows before = Rows(*form, database_);

    struct Case {
      QString name;
      QString asked;  // a part of the question
    };
    const Case cases[] = {
        {"TabelaIBPTaxMG26.2.B.csv", QString::fromUtf8("usou a tabela de SP; esta é de MG.")},
        {"TabelaIBPTaxSP20.1.A.csv", QString::fromUtf8("é de uma versão mais antiga")},
    };
    for (const Case& c : cases) {
      const QString version = c.name.mid(14, c.name.size() - 18);
      const QString file = WithColumns({{11, version}}, c.name);
      dialogs.questions.clear();
      Browse(dialogs, *form, file);  // answered No
      QCOMPARE(dialogs.questions.size(), std::size_t{1});
      QVERIFY2(dialogs.questions[0].text.contains(c.asked), qPrintable(dialogs.questions[0].text));
      QCOMPARE(dialogs.messages.size(), std::size_t{1});
      QVERIFY(dialogs.errors.empty());
      QVERIFY(Rows(*form, database_) == before);
    }
    dialogs.questionAnswers = {true};
    Browse(dialogs, *form, WithColumns({{11, "26.2.B"}}, "TabelaIBPTaxMG26.2.B.csv"));
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
    QCOMPARE(dialogs.messages.back().text, QString("Processo Encerrado !!"));
  }

  // The actions in sight: the toolbar's words, the menus with a mnemonic on every item, the
  // shortcuts, and each item enabled only where it can act.
  void actionsInSightAndEnabledWhereTheyAct() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QStringList words;
    for (QAction* action : form->tbAcoes->actions()) {
      if (action->isSeparator()) continue;
      words << action->iconText();
      auto* button = qobject_cast<QToolButton*>(form->tbAcoes->widgetForAction(action));
      QVERIFY(button != nullptr && button->isVisible());
      QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
    }
    QCOMPARE(words, (QStringList{"Atualizar", "Simular", "Desfazer", "Consultar NCM", "Resumo"}));
    QStringList menus;
    for (QAction* menu : form->mbMenu->actions()) {
      menus << menu->text();
      for (QAction* item : menu->menu()->actions()) {
        if (item->isSeparator()) continue;
        QVERIFY2(item->text().contains('&') && ShowsPortuguese(item->text()),
                 qPrintable(item->text()));
        QVERIFY2(!item->shortcut().isEmpty(), qPrintable(item->text()));
      }
    }
    QCOMPARE(menus, (QStringList{"&Arquivo", "&Editar", "&Ferramentas"}));
    QCOMPARE(form->miHistorico->text(), QString::fromUtf8("&Histórico da base de dados…"));

    // Nothing done yet: only what starts something can be chosen.
    const auto enabled = [&form] {
      QStringList names;
      for (QAction* action : {form->miAtualizar, form->miSimular, form->miDesfazer,
                              form->miConsultarNcm, form->miSalvarResumo, form->miSalvarRelatorio,
                              form->miSalvarLog, form->miCopiar, form->miHistorico}) {
        if (action->isEnabled()) names << action->objectName();
      }
      return names;
    };
    QCOMPARE(enabled(), (QStringList{"miAtualizar", "miSimular", "miConsultarNcm"}));
    QVERIFY(form->edArquivo->Button()->isEnabled());

    // Ctrl+O is the field's button: its dialog, here cancelled with nothing in the field.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    dialogs.answers.push_back({true, ibptFile_});
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QCOMPARE(enabled(), (QStringList{"miAtualizar", "miSimular", "miDesfazer", "miConsultarNcm",
                                     "miSalvarResumo", "miSalvarRelatorio", "miSalvarLog",
                                     "miCopiar", "miHistorico"}));

    // The history names the run, its table and its backup.
    form->miHistorico->trigger();
    QCOMPARE(dialogs.lists.size(), std::size_t{1});
    QVERIFY2(dialogs.lists[0].caption.startsWith(QString::fromUtf8("Histórico da base de dados ")),
             qPrintable(dialogs.lists[0].caption));
    QCOMPARE(dialogs.lists[0].lines.size(), 1);
    const auto backups = update::ListUndoBackups(form->HistoryRoots(), form->DatabasePath);
    QVERIFY2(dialogs.lists[0].lines[0].contains(QString::fromUtf8("atualização com ")) &&
                 dialogs.lists[0].lines[0].contains(
                     QString::fromStdString(backups.at(0).folder.filename().string())) &&
                 dialogs.lists[0].lines[0].endsWith(QString::fromUtf8(" – em vigor")),
             qPrintable(dialogs.lists[0].lines[0]));
  }

  // The status line after the published table: at every width each line fits, and the counts
  // stand whole (10904 NCM, never "NCM: 1164"), wrapped at blanks instead; the table the database
  // holds is named, and its end, long passed, is said in colour.
  void statusLineNeverCutsANumber() {
    const QString published = ibptFolder_ + "/TabelaIBPTax_26.1.E.csv";
    QVERIFY(QFile::copy(PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv", published));
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    dialogs.questionAnswers = {true, true};  // expired: used all the same
    dialogs.answers.push_back({true, published});
    form->miSimular->trigger();
    Browse(dialogs, *form, published);
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(form->LastResult()->counters.ncmStored, 10904);
    const QSize size = form->size();
    for (const int width : {size.width(), 560, 420}) {
      form->resize(width, size.height());
      const QStringList shown = form->sbStatus->text().split('\n');
      for (const QString& line : shown) {
        QVERIFY2(form->sbStatus->fontMetrics().horizontalAdvance(line) <=
                     form->sbStatus->contentsRect().width(),
                 qPrintable(line));
      }
      const QString joined = shown.join(' ');
      QVERIFY2(joined.contains("NCM gravados: 10904,") &&
                   joined.contains(QString::fromUtf8("versão 26.1.E, chave 3CA397")),
               qPrintable(joined));
      QVERIFY(form->sbStatus->height() >=
              static_cast<int>(shown.size()) * form->sbStatus->fontMetrics().lineSpacing());
      QVERIFY(form->sbValidade->isVisible());
      QVERIFY(form->sbValidade->geometry().top() >= form->sbStatus->geometry().bottom());
      QVERIFY(form->sbStatus->geometry().top() > form->lb2->geometry().bottom());
    }
    QVERIFY2(form->sbValidade->text().startsWith(
                 QString::fromUtf8("A tabela da base de dados está vencida há ")),
             qPrintable(form->sbValidade->text()));
    QCOMPARE(form->sbValidade->palette().color(QPalette::WindowText), QColor(Qt::darkRed));
  }

  // A held table that ends within a week, or has ended, is said in colour with its days, at
  // start-up too; one further off is not.
  void heldTableCloseToItsEndIsSaidInColour_data() {
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<QString>("said");  // empty: no note
    QTest::newRow("in 5 days") << 5
                               << QString::fromUtf8("A tabela da base de dados vence em 5 dias");
    QTest::newRow("today") << 0 << QString::fromUtf8("A tabela da base de dados vence hoje");
    QTest::newRow("3 days ago") << -3
                                << QString::fromUtf8(
                                       "A tabela da base de dados está vencida há 3 dias");
    QTest::newRow("in 8 days") << 8 << QString();
  }

  void heldTableCloseToItsEndIsSaidInColour() {
    QFETCH(int, daysLeft);
    QFETCH(QString, said);
    const QDate today = QDate::currentDate();
    const QString until = today.addDays(daysLeft).toString("dd/MM/yyyy");
    const QString file = WithColumns({{8, today.addDays(-40).toString("dd/MM/yyyy")}, {9, until}});
    for (const bool atStartUp : {false, true}) {
      FakeDialogs dialogs;
      auto form = ShownForm(dialogs);
      if (!atStartUp) {
        dialogs.questionAnswers = {true};  // the expired one: used all the same
        Browse(dialogs, *form, file);
        QVERIFY(form->LastResult().has_value());
      }
      QCOMPARE(form->sbValidade->isVisible(), !said.isEmpty());
      if (said.isEmpty()) continue;
      QCOMPARE(
          form->sbValidade->text(),
          said + " (" + until + ")" +
              (daysLeft < 0 ? QString::fromUtf8(": baixe a tabela nova do IBPT.") : QString(".")));
      const QColor colour = form->sbValidade->palette().color(QPalette::WindowText);
      QVERIFY(colour != form->palette().color(QPalette::WindowText));
      QCOMPARE(colour == QColor(Qt::darkRed), daysLeft < 0);
      QVERIFY(form->sbValidade->font().bold());
    }
  }

  // The dry run speaks of a simulation in every text: its validity question, its refusal, its
  // summary; it gives the command line's warnings (an older version than the last one applied)
  // without asking, in the log and in one box; and the status line goes on naming the table the
  // database holds, after the undo too.
  void dryRunSaysSimularAndWarnsAsTheCommandLine() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    const QString first = WithColumns({{11, "26.2.B"}}, "TabelaIBPTaxSP26.2.B.csv");
    Browse(dialogs, *form, first);
    const QString held = QString::fromUtf8("   |   Tabela IBPT SP, versão 26.2.B,");
    Browse(dialogs, *form, WithColumns({{11, "26.2.C"}}, "TabelaIBPTaxSP26.2.C.csv"));
    QVERIFY(
        form->sbStatus->toolTip().contains(QString::fromUtf8("Tabela IBPT SP, versão 26.2.C,")));
    const std::size_t messages = dialogs.messages.size();

    // An older version of another state's table: no question, two warnings.
    dialogs.answers.push_back(
        {true, WithColumns({{11, "26.1.A"}, {4, "9.75"}}, "TabelaIBPTaxMG26.1.A.csv")});
    form->miSimular->trigger();
    QVERIFY(dialogs.questions.empty());
    QVERIFY(dialogs.errors.empty());
    QCOMPARE(dialogs.messages.size(), messages + 1);
    const QString box = dialogs.messages.back().text;
    QVERIFY2(
        box.startsWith(QString::fromUtf8("Simulação encerrada, com avisos:\n\nAviso: uma "
                                         "atualização perguntaria antes de usar esta tabela: ")) &&
            box.contains(QString::fromUtf8("é de MG, mas a última atualização")) &&
            box.contains(QString::fromUtf8("é da versão 26.1.A, mais antiga que a versão 26.2.C")),
        qPrintable(box));
    QVERIFY(app::FromCp1252(form->lb2->Lines().back()).startsWith("Aviso: "));
    const QString status = form->sbStatus->toolTip();
    QVERIFY2(status.contains(QString::fromUtf8("   |   Tabela IBPT SP, versão 26.2.C,")) &&
                 !status.section('\n', 0, 0).contains("MG") &&
                 status.contains(QString::fromUtf8("\nSimulação com a tabela MG 26.1.A, nada foi "
                                                   "alterado.")),
             qPrintable(status));

    // An expired table: the question is the simulation's, and No leaves a simulation not done.
    const QDate month = QDate::currentDate().addMonths(-3);
    dialogs.answers.push_back(
        {true, WithColumns({{8, QDate(month.year(), month.month(), 1).toString("dd/MM/yyyy")},
                            {9, QDate(month.year(), month.month(), 28).toString("dd/MM/yyyy")},
                            {11, "99.1.A"}},
                           "TabelaIBPTaxSP99.1.A.csv")});
    form->miSimular->trigger();
    QCOMPARE(dialogs.questions.size(), std::size_t{1});
    QVERIFY2(dialogs.questions[0].text.endsWith(
                 QString::fromUtf8("ela está vencida.\n\nSimular com esta tabela assim mesmo?")),
             qPrintable(dialogs.questions[0].text));
    QVERIFY(dialogs.errors.empty());
    QVERIFY2(form->sbStatus->toolTip()
                     .section('\n', 0, 0)
                     .contains(QString::fromUtf8("   |   Tabela IBPT SP, versão 26.2.C,")) &&
                 form->sbStatus->toolTip().endsWith(
                     QString::fromUtf8("\nSimulação não feita: a tabela está fora da vigência.")),
             qPrintable(form->sbStatus->toolTip()));

    // The undo puts the first table back, and the status line says so.
    dialogs.questionAnswers = {true};
    ChooseUndo(*form);
    QVERIFY(dialogs.errors.empty());
    QVERIFY2(form->sbStatus->toolTip().contains(held), qPrintable(form->sbStatus->toolTip()));
  }

  // Where no update can run, the update, the dry run and the lookup cannot be chosen, the field's
  // button neither, and the status line says where the location comes from, as the registry
  // spells it, and what to check; without the registry value, which one is missing.
  void setupProblemsDisableTheUpdateAndSayWhatToCheck_data() {
    QTest::addColumn<QString>("valueLine");  // empty: no registry file
    QTest::addColumn<QString>("said");
    QTest::newRow("missing folder")
        << "\"PathServidor\"=\"<dir>/servidor/Dados Loja\""
        << QString::fromUtf8(
               "\"<dir>/servidor/Dados Loja\": pasta não encontrada – nenhuma atualização é "
               "possível. O local vem do valor PathServidor da chave "
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano do registro, escrito lá como "
               "\"<dir>/servidor/Dados Loja\": verifique se a unidade ou o servidor está acessível "
               "desta estação e se o valor indica a pasta que tem CADPRO.DB e CADNCM.DB.");
    QTest::newRow("no registry")
        << ""
        << QString::fromUtf8(
               "Com ela falta o valor PathServidor, um texto com a pasta da "
               "base de dados");
    QTest::newRow("no value") << "\"Outro\"=\"x\""
                              << QString::fromUtf8(
                                     "falta o valor PathServidor na chave "
                                     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\"
                                     "Vistrano do registro – nenhuma atualização é "
                                     "possível. Crie nela o valor de texto "
                                     "PathServidor");
  }

  void setupProblemsDisableTheUpdateAndSayWhatToCheck() {
    QFETCH(QString, valueLine);
    QFETCH(QString, said);
    for (QString* text : {&valueLine, &said}) text->replace("<dir>", dir_->path());
    WriteRegistry(app::ToCp1252(valueLine));
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    const QString status = form->sbStatus->toolTip().section('\n', 0, 0);
    QVERIFY2(status.contains(said), qPrintable(status));
    QVERIFY(ShowsPortuguese(status.mid(QString("Base de dados: ").size())));
    for (QAction* action : {form->miAtualizar, form->miSimular, form->miConsultarNcm})
      QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    QVERIFY(!form->edArquivo->Button()->isEnabled());
    form->miAtualizar->trigger();
    QVERIFY(dialogs.requests.empty());
    // Shown whole: wrapped, each line within the status line.
    for (const QString& line : form->sbStatus->text().split('\n')) {
      QVERIFY(form->sbStatus->fontMetrics().horizontalAdvance(line) <=
              form->sbStatus->contentsRect().width());
    }
    QCOMPARE(form->sbStatus->text().split('\n').join(' '),
             form->sbStatus->toolTip().replace('\n', ' '));

    // The folder made, the window looks again once it is active again, and offers the update.
    if (!valueLine.contains("servidor")) return;
    demo::DemoOptions options;
    options.products = kDemoProducts;
    demo::CreateDemoDatabase((dir_->path() + "/servidor/Dados Loja").toStdString(), options);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QEvent activated(QEvent::ActivationChange);
    QApplication::sendEvent(form.get(), &activated);
    QVERIFY(form->miAtualizar->isEnabled() && form->edArquivo->Button()->isEnabled());
    QVERIFY2(form->sbStatus->toolTip().startsWith("Base de dados: " + dir_->path() +
                                                  "/servidor/Dados Loja\n"),
             qPrintable(form->sbStatus->toolTip()));
  }

  // "Simular atualização…" asks for a file as the field does and fills the log with what the
  // update would change, the counts in the status line; nothing changes, no backup is written, and
  // the log can be saved.
  void dryRunFromTheLogMenu() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(dialogs, *form, ibptFile_);
    const DatabaseRows before = Rows(*form, database_);
    const auto backupsBefore =
        update::ListUndoBackups(form->HistoryRoots(), form->DatabasePath).size();
    const std::size_t messagesBefore = dialogs.messages.size();

    form->miSimular->trigger();  // cancelled: nothing runs
    QCOMPARE(dialogs.requests.back().title, QString("Browse"));
    QCOMPARE(dialogs.requests.back().filter, QString("*.csv"));
    QCOMPARE(form->lb2->Count(), kDemoProducts);

    dialogs.answers.push_back({true, OtherRatesFile()});
    form->miSimular->trigger();
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(dialogs.messages.size(), messagesBefore);  // no "Processo Encerrado !!"
    QVERIFY(form->lb2->Count() > 0);
    for (const std::string& line : form->lb2->Lines()) {
      QVERIFY2(app::FromCp1252(line).contains(" -> "), qPrintable(app::FromCp1252(line)));
    }
    // Named as the simulated table, while the database's own table stays on the first line.
    QVERIFY2(form->sbStatus->toolTip().contains(
                 QString::fromUtf8("\nSimulação com a tabela %1, nada foi alterado. Produtos que "
                                   "seriam atualizados: ")
                     .arg(QString::fromStdString(form->LastResult()->facts.version))),
             qPrintable(form->sbStatus->toolTip()));
    QVERIFY(form->LastResultIsDryRun());
    QVERIFY(Rows(*form, database_) == before);
    QCOMPARE(update::ListUndoBackups(form->HistoryRoots(), form->DatabasePath).size(),
             backupsBefore);

    // Its saved log says it was a simulation, with the table it simulated.
    const QString saved = dir_->filePath("simulacao.txt");
    dialogs.saveAnswers.push_back({true, saved});
    form->miSalvarLog->trigger();
    QFile log(saved);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList header = QString::fromUtf8(log.readAll().mid(3)).split("\r\n").mid(0, 3);
    QCOMPARE(header.value(0), QString::fromUtf8("Pelmarin – log de simulação (nada foi alterado)"));
    const update::TableFacts& facts = form->LastResult()->facts;
    QVERIFY2(
        header.value(2).startsWith(
            QString::fromUtf8("Tabela: Tabela IBPT, versão %1, chave %2")
                .arg(QString::fromStdString(facts.version), QString::fromStdString(facts.key))),
        qPrintable(header.value(2)));
  }

  // Qt's own texts that the operator reads, the buttons of a question and the file dialog's, come
  // in Portuguese.
  void qtTextsInPortuguese() {
    QTranslator* translator = app::LoadPortugueseQtTexts(*qApp);
    QVERIFY2(translator != nullptr, "qtbase_pt_BR.qm was not found");
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QString("Sim"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("Não"));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    const QString shown = labels.join('|').remove('&');
    QVERIFY2(shown.contains("Procurar em") && shown.contains("Nome do arquivo"), qPrintable(shown));
    QApplication::removeTranslator(translator);
    delete translator;
  }

  // Tab into a list shows where the focus is: the list paints differently with the focus than
  // without, whether or not it has a current row.
  void listsShowTheFocus() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    for (app::TListBox* list : {form->lb1, form->lb2}) {
      form->edArquivo->setFocus();
      QApplication::processEvents();
      const QImage without = list->viewport()->grab().toImage();
      list->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      QTRY_VERIFY(list->hasFocus());
      const QImage with = list->viewport()->grab().toImage();
      QVERIFY2(with != without, qPrintable(list->objectName()));
    }
  }

  // The report (the command line's CSV) and the log (UTF-8), each written where the save dialog
  // says; a cancelled dialog writes nothing, a file that cannot be written is named with the
  // reason, and a name that would land on a table, the IBPT table or a backup is refused with the
  // file as it was.
  void savingTheReportAndTheLog_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("chosen");  // empty: cancelled
    QTest::addColumn<QString>("error");   // how the error box's text starts
    QTest::newRow("report") << "report"
                            << "<dir>/problemas.csv"
                            << "";
    QTest::newRow("log") << "log"
                         << "<dir>/log.txt"
                         << "";
    QTest::newRow("cancelled") << "log"
                               << ""
                               << "";
    QTest::newRow("missing folder")
        << "report"
        << "<dir>/nowhere/r.csv"
        << QString::fromUtf8("O arquivo \"<dir>/nowhere/r.csv\" não pode ser gravado: ");
    QTest::newRow("onto a table")
        << "report"
        << "<db>/CADPRO.DB"
        << QString::fromUtf8("O arquivo \"<db>/CADPRO.DB\" não pode ser gravado: fica em");
    QTest::newRow("into the database folder")
        << "log"
        << "<db>/log.txt"
        << QString::fromUtf8("O arquivo \"<db>/log.txt\" não pode ser gravado: fica em");
    QTest::newRow("onto the IBPT table")
        << "log"
        << "<ibpt>"
        << QString::fromUtf8(
               "O arquivo \"<ibpt>\" não pode ser gravado: é um arquivo que esta execução");
    QTest::newRow("into the backups")
        << "report"
        << "<dir>/data/pelmarin/backups/r.csv"
        << QString::fromUtf8(
               "O arquivo \"<dir>/data/pelmarin/backups/r.csv\" não pode ser gravado: fica em");
  }

  void savingTheReportAndTheLog() {
    QFETCH(QString, item);
    QFETCH(QString, chosen);
    QFETCH(QString, error);
    for (QString* text : {&chosen, &error}) {
      text->replace("<db>", database_).replace("<ibpt>", ibptFile_).replace("<dir>", dir_->path());
    }
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QAction* action = item == "report" ? form->miSalvarRelatorio : form->miSalvarLog;
    // Before any update there is no report to save.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form->lb2->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->lb2->viewport(), &click);
    QVERIFY(!form->miSalvarRelatorio->isEnabled());
    form->pmLog->hide();

    Browse(dialogs, *form, ibptFile_);
    QApplication::sendEvent(form->lb2->viewport(), &click);
    QVERIFY(form->miSalvarRelatorio->isEnabled());
    form->pmLog->hide();
    if (!chosen.isEmpty()) dialogs.saveAnswers.push_back({true, chosen});
    const auto contents = [](const QString& name) {
      QFile file(name);
      return file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll())
                                            : std::nullopt;
    };
    const std::optional<QByteArray> before = contents(chosen);
    action->trigger();
    QCOMPARE(dialogs.saveRequests.size(), std::size_t{1});
    QCOMPARE(dialogs.saveRequests[0].initialFolder, ibptFolder_ + "/");
    QVERIFY(dialogs.saveRequests[0].fileName.endsWith(item == "report" ? ".csv" : ".txt"));
    if (!error.isEmpty()) {
      QCOMPARE(dialogs.errors.size(), std::size_t{1});
      QVERIFY2(dialogs.errors[0].text.startsWith(error), qPrintable(dialogs.errors[0].text));
      QCOMPARE(contents(chosen), before);
      QCOMPARE(QDir(QFileInfo(chosen).path()).entryList({".*partial*"}, QDir::Files | QDir::Hidden),
               QStringList());
      return;
    }
    QVERIFY(dialogs.errors.empty());
    if (chosen.isEmpty()) {
      QCOMPARE(QDir(dir_->path()).entryList({"*.csv", "*.txt"}, QDir::Files), QStringList());
      return;
    }
    // The status line says where the file went.
    QVERIFY2(form->sbStatus->toolTip().endsWith(
                 (item == "report" ? QString::fromUtf8("\nRelatório de problemas salvo em \"")
                                   : QString("\nLog salvo em \"")) +
                 chosen + "\"."),
             qPrintable(form->sbStatus->toolTip()));
    QFile saved(chosen);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    if (item == "report") {
      // Read back against the log, not against the code that writes the report: one row per
      // product the log says was left without new rates, in the log's order.
      const QString noNcm = QString::fromUtf8("NCM NÃO PREENCHIDO - Produto : ");
      const QString notFound = QString::fromUtf8(" não localizado no arquivo IBPT");
      // Code, description (none when the log line does not set it apart), NCM, reason.
      QList<QStringList> expected;
      for (const std::string& line : form->lb2->Lines()) {
        const QString text = app::FromCp1252(line);
        if (text.startsWith(noNcm)) {
          const QString product = text.mid(noNcm.size());
          expected.push_back({product.section(" - ", 0, 0), product.section(" - ", 1), QString(),
                              QString::fromUtf8("NCM NÃO PREENCHIDO")});
        } else if (text.endsWith(notFound)) {
          expected.push_back({text.section(" - ", 0, 0), QString(),
                              text.section(" - NCM ", -1).chopped(notFound.size()),
                              QString::fromUtf8("NCM não localizado no arquivo IBPT")});
        }
      }
      QVERIFY(!expected.isEmpty());
      QVERIFY(
          bytes.startsWith("\xEF\xBB\xBF"
                           "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n"));
      QStringList rows = QString::fromUtf8(bytes.mid(3)).split("\r\n");
      rows.removeFirst();
      rows = rows.mid(0, rows.indexOf(QString()));
      QCOMPARE(rows.size(), expected.size());
      for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList& want = expected[i];
        QVERIFY2(
            rows[i].startsWith(want[0] + ";") && rows[i].contains(";" + want[2] + ";" + want[3]),
            qPrintable(rows[i]));
        if (!want[1].isEmpty())
          QVERIFY2(rows[i].startsWith(want[0] + ";" + want[1] + ";"), qPrintable(rows[i]));
      }
    } else {
      // A header says which run, on which database, with which table, when; a blank line; the
      // list's lines.
      const QList<QByteArray> header = bytes.mid(3).split('\n').mid(0, 5);
      QCOMPARE(header.size(), 5);
      QCOMPARE(header[0], QString::fromUtf8("Pelmarin – log de atualização (as tabelas foram "
                                            "alteradas)\r")
                              .toUtf8());
      QCOMPARE(header[1], ("Base de dados: " + database_ + "\r").toUtf8());
      QVERIFY2(header[2].startsWith(QString::fromUtf8("Tabela: Tabela IBPT, versão ").toUtf8()),
               header[2].constData());
      QVERIFY2(header[3].startsWith(QString::fromUtf8("Início: ").toUtf8()), header[3].constData());
      QVERIFY(QDateTime::fromString(QString::fromUtf8(header[3].mid(9).trimmed()),
                                    "dd/MM/yyyy HH:mm:ss")
                  .isValid());
      QCOMPARE(header[4], QByteArray("\r"));
      QByteArray expected;
      for (const std::string& line : form->lb2->Lines())
        expected += app::FromCp1252(line).toUtf8() + "\r\n";
      QVERIFY(bytes.endsWith("\r\n\r\n" + expected));
      QVERIFY(bytes.contains("OK - NCM"));
    }
  }

  // During an update the window answers the window system: a resize the window system reports is
  // laid out and painted, and queued work is done, while the update runs; input aimed at the window
  // meanwhile is dropped, not acted on then nor afterwards.
  void updateKeepsAnsweringAndIgnoresInput() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Between the first product's log line and the last one's.
    const auto running = [&] {
      return form->lb2->Count() > 0 && form->lb2->Count() < kDemoProducts;
    };
    bool posted = false;
    bool queuedWhileRunning = false;
    bool paintedWhileRunning = false;
    const int wider = form->width() + 60;
    PaintHook statusPaints(form->sbStatus, [&] {
      paintedWhileRunning = paintedWhileRunning || (running() && form->width() == wider);
    });
    {
      PaintHook hook(form->lb2->viewport(), [&] {
        if (!running()) return;
        if (posted) return;
        posted = true;
        // As a window manager resizes the window: the widget hears of it from the event queue.
        form->windowHandle()->resize(wider, form->height());
        QMetaObject::invokeMethod(
            form.get(), [&] { queuedWhileRunning = running(); }, Qt::QueuedConnection);
        // Alt+Down in the field would open the dialog; a right click in the log its menu.
        QCoreApplication::postEvent(form->edArquivo,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier));
        QCoreApplication::postEvent(
            form->lb2->viewport(),
            new QContextMenuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                  form->lb2->viewport()->mapToGlobal(QPoint(5, 5))));
        // A repaint interval passes, as it does many times in a long update.
        QThread::msleep(2 * app::TListBox::kRepaintInterval.count());
      });
      Browse(dialogs, *form, ibptFile_);
    }
    QVERIFY(posted);
    QVERIFY(queuedWhileRunning);
    QVERIFY(paintedWhileRunning);
    QCoreApplication::processEvents();
    QCOMPARE(dialogs.requests.size(), std::size_t{1});  // only the Browse that started the update
    QVERIFY(!form->pmLog->isVisible());
    QCOMPARE(dialogs.messages.size(), std::size_t{1});
    QCOMPARE(form->width(), wider);
  }

  void fileFieldOpensTheDialog() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QTest::keyClick(form->edArquivo, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    QCOMPARE(dialogs.requests[0].title, QString("Browse"));
    QCOMPARE(dialogs.requests[0].filter, QString("*.csv"));
    // The stored folder does not exist here: the dialog starts at home, with nothing in the name
    // box.
    QCOMPARE(form->edArquivo->InitialFolder(), std::string("c:\\_NFe\\xmls"));
    QCOMPARE(dialogs.requests[0].initialFolder, home_);
    QCOMPARE(dialogs.requests[0].fileName, QString());
    QTest::keyClick(form->edArquivo, Qt::Key_Down);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    QVERIFY(QDir().mkpath(home_ + "/Documents"));
    QTest::mouseClick(form->edArquivo->Button(), Qt::LeftButton);
    QCOMPARE(dialogs.requests.size(), std::size_t{2});
    QCOMPARE(dialogs.requests[1].initialFolder, home_ + "/Documents");
    QCOMPARE(dialogs.requests[1].fileName, QString());
    QVERIFY(dialogs.errors.empty());

    // An existing file is taken whole, blanks and all; a name with a forbidden character leaves the
    // dialog's name and folder as they were.
    Browse(dialogs, *form, ibptFile_);
    QCOMPARE(dialogs.requests.back().fileName, ibptFile_);
    QCOMPARE(dialogs.requests.back().initialFolder, ibptFolder_ + "/");
    Browse(dialogs, *form, database_ + "/a|b.csv");
    QCOMPARE(dialogs.requests.back().fileName, ibptFile_);
    QCOMPARE(dialogs.requests.back().initialFolder, ibptFolder_ + "/");
  }

  // The next start of the window opens the dialog where the last update's table was.
  void fileDialogStartsInTheFolderOfTheLastTableUsed() {
    {
      FakeDialogs dialogs;
      auto form = ShownForm(dialogs);
      Browse(dialogs, *form, ibptFile_);
      QVERIFY(dialogs.errors.empty());
    }
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QCOMPARE(app::FromCp1252(form->edArquivo->InitialFolder()), ibptFolder_ + "/");
    QTest::keyClick(form->edArquivo, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    QCOMPARE(dialogs.requests[0].initialFolder, ibptFolder_ + "/");
    // A folder that has gone since leaves the stored one.
    form.reset();
    QVERIFY(QDir(ibptFolder_).removeRecursively());
    FakeDialogs later;
    auto again = ShownForm(later);
    QCOMPARE(again->edArquivo->InitialFolder(), std::string("c:\\_NFe\\xmls"));
  }

  void fileFieldRefusesDrops() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    form->edArquivo->setText("before");
    QMimeData mime;
    mime.setText("dropped");
    mime.setUrls({QUrl::fromLocalFile(ibptFile_)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->edArquivo, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->edArquivo, &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(form->edArquivo->text(), QString("before"));
    QVERIFY(!form->edArquivo->acceptDrops());
  }

  void commandLineElement_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("element");
    QTest::newRow("plain") << "a.csv"
                           << "a.csv";
    QTest::newRow("leading blanks and controls") << " \t\x01"
                                                    "a b"
                                                 << "a";
    QTest::newRow("quoted blank") << "\"C:\\Dados IBPT\\tabela.csv\""
                                  << "C:\\Dados IBPT\\tabela.csv";
    QTest::newRow("quotes inside") << "a\"b c\"d e"
                                   << "ab cd";
    QTest::newRow("unclosed quote") << "\"a b"
                                    << "a b";
    QTest::newRow("nothing") << "  "
                             << "";
  }

  void commandLineElement() {
    QFETCH(QString, text);
    QFETCH(QString, element);
    QCOMPARE(app::FromCp1252(app::FirstCommandLineElement(app::ToCp1252(text))), element);
  }

  // The real boxes, answered from inside their own modal loop.
  void realMessageBoxes() {
    app::QtDialogs dialogs;
    QWidget parent;
    parent.setGeometry(10, 10, 200, 100);
    parent.show();
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
      QMessageBox::Icon icon = QMessageBox::Critical;
      int buttons = 0;
      QRect shownAt;
      QString caption;
      AnswerModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return;
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        shownAt = box->geometry();
        caption = box->windowTitle();
        QTest::keyClick(box, key);
      });
      dialogs.ShowMessage(&parent, "pelmarin", "Processo Encerrado !!");
      QCOMPARE(icon, QMessageBox::NoIcon);
      QCOMPARE(buttons, 1);
      QCOMPARE(caption, QString("pelmarin"));
      const QPoint screenCentre = parent.screen()->availableGeometry().center();
      QVERIFY2(
          (shownAt.center() - screenCentre).manhattanLength() <= 6,
          qPrintable(QString("box at %1,%2").arg(shownAt.center().x()).arg(shownAt.center().y())));
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerModal([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        icon = box->icon();
        QTest::keyClick(box, Qt::Key_Return);
      }
    });
    dialogs.ShowError(&parent, "pelmarin", "Cannot open file.");
    QCOMPARE(icon, QMessageBox::Critical);

    // The question's default is No: Enter and Esc both answer it.
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
      QMessageBox::StandardButtons buttons;
      AnswerModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          icon = box->icon();
          buttons = box->standardButtons();
          QTest::keyClick(box, key);
        }
      });
      QVERIFY(!dialogs.Question(&parent, "pelmarin", "Desfazer?"));
      QCOMPARE(icon, QMessageBox::Question);
      QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    }
    AnswerModal([](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(dialogs.Question(&parent, "pelmarin", "Desfazer?"));
  }

  void realFileDialogTakesANameThatDoesNotExist() {
    app::QtDialogs dialogs;
    QString title;
    QStringList filters;
    QString typed = dir_->filePath("nowhere/nada.csv");
    AnswerModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (dialog == nullptr) return;
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      // As the operator types it into the name box.
      auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (nameBox == nullptr) return;
      nameBox->setText(typed);
      static_cast<QDialog*>(dialog)->accept();  // as the Open button does
    });
    QString chosen;
    const bool accepted = dialogs.OpenFile(nullptr, {"Browse", "*.csv", database_, ""}, chosen);
    QVERIFY(accepted);
    QCOMPARE(chosen, QDir::toNativeSeparators(typed));
    QCOMPARE(title, QString("Browse"));
    QCOMPARE(filters, QStringList{"*.csv"});

    // Preset names come back as they were when the operator accepts them unchanged.
    for (const QString& preset : {dir_->filePath("nowhere/nada.csv"), ibptFile_}) {
      AnswerModal([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
          static_cast<QDialog*>(dialog)->accept();
      });
      QVERIFY(dialogs.OpenFile(nullptr, {"Browse", "*.csv", database_, preset}, chosen));
      QCOMPARE(chosen, QDir::toNativeSeparators(preset));
    }
  }

  // A starting folder that does not exist here never reaches the name box, and Open with an empty
  // name box leaves the dialog open.
  void realFileDialogNeedsAName() {
    app::QtDialogs dialogs;
    QString shownFolder;
    QString nameBoxText = "unset";
    bool openAfterEnter = false;
    bool openAfterAccept = false;
    AnswerModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      auto* nameBox = dialog != nullptr ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
      if (nameBox == nullptr) return;
      shownFolder = dialog->directory().absolutePath();
      nameBoxText = nameBox->text();
      QTest::keyClick(nameBox, Qt::Key_Return);
      openAfterEnter = dialog->isVisible();
      static_cast<QDialog*>(dialog)->accept();  // as the Open button does
      openAfterAccept = dialog->isVisible();
      dialog->reject();
    });
    QString chosen = "untouched";
    QVERIFY(!dialogs.OpenFile(nullptr, {"Browse", "*.csv", "c:\\_NFe\\xmls", ""}, chosen));
    QCOMPARE(chosen, QString("untouched"));
    QCOMPARE(shownFolder, home_);
    QCOMPARE(nameBoxText, QString());
    QVERIFY(openAfterEnter);
    QVERIFY(openAfterAccept);
  }

  void progressListScrollsFromTheSecondLine() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->lb1->VisibleRows(), 1);
    form->lb1->Assign({"first"});
    form->lb1->SelectAndRepaint(0);
    form->lb1->Flush();
    QVERIFY(!form->lb1->verticalScrollBar()->isVisible());
    form->lb1->Append("second");
    form->lb1->SelectLastAndRepaint();
    form->lb1->Flush();
    QVERIFY(form->lb1->verticalScrollBar()->isVisible());
    QCOMPARE(form->lb1->TopIndex(), 1);
  }

  // A line added outside an update (no repaint asked for) is painted at the next turn of the
  // event loop, each time, and lines added while the list was hidden are there when it shows.
  void listPaintsEveryLineAddedOnItsOwn() {
    app::TListBox list;
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    int paints = 0;
    PaintHook counter(list.viewport(), [&] { ++paints; });
    for (const char* line : {"first", "second", "third"}) {
      const int before = paints;
      list.Append(line);
      QTRY_VERIFY2(paints > before, line);
    }
    list.hide();
    list.Append("while hidden");
    list.Append("and another");
    QCoreApplication::processEvents();
    const int before = paints;
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(paints > before);
    const int shown = paints;
    list.Append("after showing");
    QTRY_VERIFY(paints > shown);
    QCOMPARE(list.Count(), 6);
  }

  void listRepaintsAtMostOncePerFrame() {
    app::TListBox list;
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    int paints = 0;
    PaintHook counter(list.viewport(), [&] { ++paints; });
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 3000; ++i) {
      list.Append("line " + std::to_string(i));
      list.SelectLastAndRepaint();
    }
    const qint64 elapsed = timer.elapsed();
    QVERIFY(paints >= 1);
    QVERIFY2(paints <= elapsed / 16 + 2,
             qPrintable(QString("%1 paints in %2 ms").arg(paints).arg(elapsed)));
    // The last line is painted once the update is over, and scrolled into view.
    const int before = paints;
    list.Append("last");
    list.SelectLastAndRepaint();
    list.Flush();
    QVERIFY(paints > before);
    QCOMPARE(list.ItemIndex(), 3000);
    QVERIFY(list.TopIndex() <= 3000 && 3000 < list.TopIndex() + list.VisibleRows());
    QVERIFY(list.verticalScrollBar()->isVisible());
    QCOMPARE(list.Item(3000), std::string("last"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
