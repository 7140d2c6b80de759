// The window at creation and start-up, the file field and the run trigger, closing. Runs on the
// offscreen platform; every box is answered by FakeDialogs.
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <functional>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/dialogs.h"
#include "app/file_name_rules.h"
#include "app/filename_edit.h"
#include "app/form1.h"
#include "app/list_box.h"
#include "app/text_conversion.h"
#include "cli/demo_database.h"
#include "fake_dialogs.h"
#include "platform/decimal_separator.h"
#include "platform/program_file.h"
#include "update/error_text.h"

namespace {

constexpr int kDemoProducts = 25;

int RecordCount(tables::TTable& table) {
  int count = 0;
  for (table.First(); !table.Eof(); table.Next()) ++count;
  return count;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString database_;
  QString ibptFolder_;  // a folder whose name holds a blank
  QString ibptFile_;

  void WriteRegistry(const std::string& valueLine) {
    const QString path = dir_->filePath("registry.reg");
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n" << valueLine << "\n";
    ::setenv("PELMARIN_REGISTRY", path.toLocal8Bit().constData(), 1);
  }

  // A window shown on the demo database.
  std::unique_ptr<app::TForm1> ShownForm(FakeDialogs& dialogs) {
    auto form = std::make_unique<app::TForm1>(dialogs);
    form->SetTerminate([] {});
    form->show();
    return form;
  }

  // Opens the field's dialog with `text` in the field; the fake answers it.
  static void Browse(app::TForm1& form, const QString& text) {
    form.edArquivo->setText(text);
    form.edArquivo->Browse();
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
  void initTestCase() { platform::SetDecimalSeparator(','); }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    database_ = dir_->filePath("db");
    cli::DemoOptions options;
    options.products = kDemoProducts;
    options.ibptLines = 40;
    cli::CreateDemoDatabase(database_.toStdString(), options);
    ibptFolder_ = dir_->filePath("Dados IBPT");
    QVERIFY(QDir().mkpath(ibptFolder_));
    ibptFile_ = ibptFolder_ + "/tabela.csv";
    QVERIFY(QFile::copy(database_ + "/ibpt-demo.csv", ibptFile_));
    WriteRegistry("\"PathServidor\"=\"" + database_.toStdString() + "\"");
  }

  void cleanup() {
    ::unsetenv("PELMARIN_REGISTRY");
    dir_.reset();
  }

  void atCreation() {
    FakeDialogs dialogs;
    app::TForm1 form(dialogs);
    QCOMPARE(form.objectName(), QString("Form1"));
    QCOMPARE(form.windowTitle(), QString("Colbrena - Pelmarin - V.4.20.25.0"));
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
    QCOMPARE(form.ApplicationTitle(),
             platform::ApplicationTitle(app::ToCp1252(QString::fromStdString(platform::ProgramFilePath()))));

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
    const auto s = [&](int x, int y, int w, int h) {
      return QRect(form.Scaled(x), form.Scaled(y), form.Scaled(w), form.Scaled(h));
    };
    QCOMPARE(form.size(), QSize(742, 378));
    // At the drawn font height the layout stands as drawn; otherwise it scales by the height.
    if (form.FontHeight() == 13) {
      QCOMPARE(form.Label1->geometry(), QRect(12, 16, 135, 13));
      QCOMPARE(form.edArquivo->geometry(), QRect(152, 12, 569, 21));
      QCOMPARE(form.lb1->geometry(), QRect(16, 48, 705, 15));
      QCOMPARE(form.lb2->geometry(), QRect(16, 72, 705, 296));
      QCOMPARE(form.edArquivo->Button()->geometry(), QRect(569 - 1 - 21, 1, 21, 19));
    }
    const int dx = 742 - form.Scaled(742);
    const int dy = 378 - form.Scaled(378);
    QCOMPARE(form.edArquivo->geometry(), s(152, 12, 569, 21).adjusted(0, 0, dx, 0));
    QCOMPARE(form.lb2->geometry(), s(16, 72, 705, 296).adjusted(0, 0, dx, dy));
    QCOMPARE(form.lb1->ItemHeight(), form.Scaled(13));

    form.resize(1000, 600);
    QCOMPARE(form.Label1->geometry(), s(12, 16, 135, 13));
    QCOMPARE(form.edArquivo->geometry(), s(152, 12, 569, 21).adjusted(0, 0, dx + 258, 0));
    QCOMPARE(form.lb1->geometry(), s(16, 48, 705, 15).adjusted(0, 0, dx + 258, 0));
    QCOMPARE(form.lb2->geometry(), s(16, 72, 705, 296).adjusted(0, 0, dx + 258, dy + 222));
    // The right edges stay 21 pixels (scaled) from the client area's edge, the log list's bottom 10.
    QCOMPARE(form.width() - form.lb2->geometry().right() - 1, form.Scaled(742) - form.Scaled(16) - form.Scaled(705));
    QCOMPARE(form.edArquivo->Button()->geometry().right(), form.edArquivo->width() - 2);

    QCOMPARE(form.lb1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.lb2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }

  void formShowReadsTheRegistry_data() {
    QTest::addColumn<QString>("valueLine");  // empty: no registry file
    QTest::addColumn<QString>("databasePath");
    QTest::addColumn<QString>("error");
    QTest::newRow("value") << "\"PathServidor\"=\"\\\\\\\\servidor\\\\dados\\\\loja\"" << "\\\\SERVIDOR\\DADOS\\LOJA" << "";
    QTest::newRow("only a to z raised") << QString::fromUtf8("\"PathServidor\"=\"c:\\\\dados\\\\ação\"")
                                        << QString::fromUtf8("C:\\DADOS\\AçãO") << "";
    QTest::newRow("empty") << "\"PathServidor\"=\"\"" << "" << "";
    QTest::newRow("binary without data") << "\"PathServidor\"=hex:" << "" << "";
    QTest::newRow("no value") << "\"Outro\"=\"x\"" << "#Val" << "";
    QTest::newRow("no file") << "" << "#Reg" << "";
    QTest::newRow("number") << "\"PathServidor\"=dword:00000001" << "" << "Invalid data type for 'PathServidor'";
  }

  void formShowReadsTheRegistry() {
    QFETCH(QString, valueLine);
    QFETCH(QString, databasePath);
    QFETCH(QString, error);
    if (valueLine.isEmpty()) {
      ::setenv("PELMARIN_REGISTRY", dir_->filePath("missing.reg").toLocal8Bit().constData(), 1);
    } else {
      WriteRegistry(app::ToCp1252(valueLine));
    }
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QCOMPARE(app::FromCp1252(form->DatabasePath), databasePath);
    if (error.isEmpty()) {
      QVERIFY(dialogs.errors.empty());
      QCOMPARE(form->tbCadpro->DatabaseName(), form->DatabasePath);
      QCOMPARE(form->tbCadNCM->DatabaseName(), form->DatabasePath);
    } else {
      // Ends in a quote: no full stop is added. The tables keep the location stored with the window.
      QCOMPARE(dialogs.errors.size(), std::size_t{1});
      QCOMPARE(dialogs.errors[0].text, error);
      QCOMPARE(dialogs.errors[0].caption, app::FromCp1252(form->ApplicationTitle()));
      QCOMPARE(form->tbCadpro->DatabaseName(), std::string("D:\\( Testes )\\( Vistrano Teste )"));
      QVERIFY(form->isVisible());
    }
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
    Browse(*form, text);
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
    Browse(*form, "\"" + ibptFile_ + "\"");
    QCOMPARE(dialogs.requests.at(0).fileName, ibptFile_);
    QCOMPARE(dialogs.requests.at(0).initialFolder, ibptFolder_ + "/");
    QVERIFY2(dialogs.errors.empty(), qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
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
    Browse(*form, form->edArquivo->text());
    QCOMPARE(dialogs.messages.size(), std::size_t{2});
  }

  void cancelWithAnUnquotedBlankRunsOnTheFirstElement() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(*form, ibptFile_);  // a first update fills the NCM table
    QVERIFY(RecordCount(*form->tbCadNCM) > 0);

    const QString missing = ibptFolder_ + "/nova.csv";
    Browse(*form, missing);
    const QString firstElement = dir_->filePath("Dados");
    QCOMPARE(dialogs.requests.back().fileName, firstElement);
    QCOMPARE(form->edArquivo->text(), firstElement);
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QVERIFY2(dialogs.errors[0].text.startsWith("Cannot open file \"" + firstElement + "\""),
             qPrintable(dialogs.errors[0].text));
    QCOMPARE(dialogs.errors[0].caption, app::FromCp1252(form->ApplicationTitle()));
    QCOMPARE(RecordCount(*form->tbCadNCM), 0);
    QCOMPARE(dialogs.messages.size(), std::size_t{1});  // only the first update's
  }

  void acceptedFiles_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("endsNormally");
    QTest::addColumn<QString>("fieldAfter");
    QTest::newRow("blank, ends normally") << "<ibpt>" << true << "\"<ibpt>\"";
    QTest::newRow("blank, ends with an error") << "<folder>/missing.csv" << false << "<folder>/missing.csv";
    QTest::newRow("no such file") << "<dir>/nada.csv" << false << "<dir>/nada.csv";
  }

  void acceptedFiles() {
    QFETCH(QString, chosen);
    QFETCH(bool, endsNormally);
    QFETCH(QString, fieldAfter);
    for (QString* s : {&chosen, &fieldAfter}) {
      s->replace("<ibpt>", ibptFile_).replace("<folder>", ibptFolder_).replace("<dir>", dir_->path());
    }
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    Browse(*form, ibptFile_);
    QVERIFY(RecordCount(*form->tbCadNCM) > 0);
    dialogs.answers.push_back({true, chosen});
    Browse(*form, "");
    QCOMPARE(form->edArquivo->text(), fieldAfter);
    if (endsNormally) {
      QVERIFY(dialogs.errors.empty());
      QCOMPARE(dialogs.messages.size(), std::size_t{2});
      // The chosen file's folder is where the dialog starts next time.
      Browse(*form, "");
      QCOMPARE(dialogs.requests.back().initialFolder, ibptFolder_ + "/");
    } else {
      QCOMPARE(dialogs.errors.size(), std::size_t{1});
      const QString text = dialogs.errors[0].text;
      QVERIFY2(text.startsWith("Cannot open file \"" + chosen + "\""), qPrintable(text));
      QVERIFY(text.endsWith('.'));
      QCOMPARE(RecordCount(*form->tbCadNCM), 0);
    }
  }

  void errorBoxTextFollowsTheFullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "tbCadNCM: Table is busy" << "tbCadNCM: Table is busy.";
    QTest::newRow("quote") << "Invalid data type for 'PathServidor'" << "Invalid data type for 'PathServidor'";
    QTest::newRow("parenthesis") << "x (y)" << "x (y)";
    QTest::newRow("accented") << QString::fromUtf8("NCM NÃO") << QString::fromUtf8("NCM NÃO.");
    QTest::newRow("empty") << "" << "";
  }

  void errorBoxTextFollowsTheFullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    FakeDialogs dialogs;
    app::TForm1 form(dialogs);
    form.ShowException(std::make_exception_ptr(std::runtime_error(app::ToCp1252(message))));
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QCOMPARE(dialogs.errors[0].text, shown);
    QCOMPARE(dialogs.errors[0].caption, app::FromCp1252(form.ApplicationTitle()));
  }

  void closingClosesBothTables() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    bool terminated = false;
    form->SetTerminate([&] { terminated = true; });
    Browse(*form, ibptFile_);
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
    form->SetTerminate([] { throw std::runtime_error("tbCadNCM: Table is busy"); });
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QCOMPARE(dialogs.errors[0].text, QString("tbCadNCM: Table is busy."));
  }

  void fileFieldOpensTheDialog() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    QTest::keyClick(form->edArquivo, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    QCOMPARE(dialogs.requests[0].title, QString("Browse"));
    QCOMPARE(dialogs.requests[0].filter, QString("*.csv"));
    QCOMPARE(dialogs.requests[0].initialFolder, QString("c:\\_NFe\\xmls"));
    QCOMPARE(dialogs.requests[0].fileName, QString());
    QTest::keyClick(form->edArquivo, Qt::Key_Down);
    QCOMPARE(dialogs.requests.size(), std::size_t{1});
    QTest::mouseClick(form->edArquivo->Button(), Qt::LeftButton);
    QCOMPARE(dialogs.requests.size(), std::size_t{2});

    // An existing file is taken whole, blanks and all; a name with a forbidden character leaves the
    // dialog's name and folder as they were.
    Browse(*form, ibptFile_);
    QCOMPARE(dialogs.requests.back().fileName, ibptFile_);
    QCOMPARE(dialogs.requests.back().initialFolder, ibptFolder_ + "/");
    Browse(*form, database_ + "/a|b.csv");
    QCOMPARE(dialogs.requests.back().fileName, ibptFile_);
    QCOMPARE(dialogs.requests.back().initialFolder, ibptFolder_ + "/");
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
    QTest::newRow("plain") << "a.csv" << "a.csv";
    QTest::newRow("leading blanks and controls") << " \t\x01" "a b" << "a";
    QTest::newRow("quoted blank") << "\"C:\\Dados IBPT\\tabela.csv\"" << "C:\\Dados IBPT\\tabela.csv";
    QTest::newRow("quotes inside") << "a\"b c\"d e" << "ab cd";
    QTest::newRow("unclosed quote") << "\"a b" << "a b";
    QTest::newRow("nothing") << "  " << "";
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
      QVERIFY2((shownAt.center() - screenCentre).manhattanLength() <= 6,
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
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) static_cast<QDialog*>(dialog)->accept();
      });
      QVERIFY(dialogs.OpenFile(nullptr, {"Browse", "*.csv", database_, preset}, chosen));
      QCOMPARE(chosen, QDir::toNativeSeparators(preset));
    }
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

  void listRepaintsAtMostOncePerFrame() {
    app::TListBox list;
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
      }
    } counter;
    list.viewport()->installEventFilter(&counter);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 3000; ++i) {
      list.Append("line " + std::to_string(i));
      list.SelectLastAndRepaint();
    }
    const qint64 elapsed = timer.elapsed();
    QVERIFY(counter.paints >= 1);
    QVERIFY2(counter.paints <= elapsed / 16 + 2, qPrintable(QString("%1 paints in %2 ms").arg(counter.paints).arg(elapsed)));
    // The last line is painted once the update is over, and scrolled into view.
    const int before = counter.paints;
    list.Append("last");
    list.SelectLastAndRepaint();
    list.Flush();
    QVERIFY(counter.paints > before);
    QCOMPARE(list.ItemIndex(), 3000);
    QVERIFY(list.TopIndex() <= 3000 && 3000 < list.TopIndex() + list.VisibleRows());
    QVERIFY(list.verticalScrollBar()->isVisible());
    QCOMPARE(list.Item(3000), std::string("last"));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
