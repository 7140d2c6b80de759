// The window's tools beyond the original: the NCM lookup dialog and the summary sheet, on the
// offscreen platform.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/filename_edit.h"
#include "app/form1.h"
#include "app/ncm_lookup_dialog.h"
#include "app/text_conversion.h"
#include "demo/database.h"
#include "fake_dialogs.h"
#include "platform/decimal_separator.h"
#include "tables/declarations.h"
#include "tables/table.h"

namespace {

// RunUpdate recognises the question about running the field's file again by this opening, so it
// has to follow the window's wording.
const QString kRunAgain = QStringLiteral("Atualizar novamente com o arquivo");

// The text pdftotext reads from `pdf`; empty when it cannot.
QString PdfText(const QString& pdf, const QString& folder) {
  const QString text = folder + "/sheet.txt";
  // The single quotes keep a path with blanks in one piece for the shell; neither path may hold a
  // single quote itself.
  const std::string command =
      "pdftotext -layout '" + pdf.toStdString() + "' '" + text.toStdString() + "'";
  if (std::system(command.c_str()) != 0) return {};
  QFile file(text);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// Tests the lookup dialog and the summary sheet on a demo database made afresh for each test. The
// form finds that database through a registry file named in PELMARIN_REGISTRY, so init must have
// run before a form is shown.
class ToolsTest : public QObject {
  Q_OBJECT

 private:
  // Owns everything a test writes to disk; resetting it deletes the folder.
  std::unique_ptr<QTemporaryDir> dir_;
  QString database_;
  QString ibptFile_;

  std::unique_ptr<app::TForm1> ShownForm(FakeDialogs& dialogs) {
    auto form = std::make_unique<app::TForm1>(dialogs);
    form->SetTerminate([] {});
    form->show();
    return form;
  }

  // Runs the update with the field's file, as the operator does by cancelling the field's dialog.
  static void RunUpdate(FakeDialogs& dialogs, app::TForm1& form, const QString& file) {
    // Put at the front, so that the question about running again takes this Yes before any answer
    // the test queued for the update itself.
    dialogs.questionAnswers.push_front(true);
    form.edArquivo->setText(file);
    // Relies on `dialogs.answers` being empty: the fake then cancels the file dialog, which leads
    // to the question.
    form.edArquivo->Browse();
    // When asked, the question is taken off the record, leaving the test the update's own. When
    // not asked, the Yes is still at the front and is withdrawn, or it would answer a later
    // question.
    if (!dialogs.questions.empty() && dialogs.questions.back().text.startsWith(kRunAgain)) {
      dialogs.questions.pop_back();
    } else {
      dialogs.questionAnswers.pop_front();
    }
  }

 private slots:
  // Rates are compared as shown text such as "99,5", so the separator is fixed instead of
  // depending on the machine.
  void initTestCase() { platform::SetDecimalSeparator(','); }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    database_ = dir_->filePath("db");
    demo::DemoOptions options;
    options.products = 40;
    options.ibptLines = 60;
    demo::CreateDemoDatabase(database_.toStdString(), options);
    ibptFile_ = database_ + "/ibpt-demo.csv";
    const QString registry = dir_->filePath("registry.reg");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a form reads it.
    std::ofstream(registry.toStdString(), std::ios::binary)
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n\"PathServidor\"=\""
        << database_.toStdString() << "\"\n";
    qputenv("PELMARIN_REGISTRY", registry.toLocal8Bit());
    // Backups and run records go below these folders, so each test starts with no history and
    // leaves none behind.
    qputenv("HOME", dir_->filePath("home").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir_->filePath("data").toLocal8Bit());
  }

  void cleanup() {
    qunsetenv("PELMARIN_REGISTRY");
    dir_.reset();
  }

  // After an update, a product changed elsewhere is marked; a query that finds nothing, or none
  // typed, says so; a table that cannot be read goes to the error box.
  void lookupShowsTheCodeItsDescriptionAndItsProducts() {
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    // The update comes first so that the products carry CADNCM's rates; the edit below then makes
    // exactly one of them differ.
    RunUpdate(dialogs, *form, ibptFile_);
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    {
      // Another workstation's change: one product of the code no longer at CADNCM's rates.
      auto products = tables::MakeCadpro();
      products->SetDatabaseName(database_.toStdString());
      products->Open();
      // Walks to the first product of the code. The check after the loop fails the test if the
      // demo data holds none, before anything is edited.
      products->First();
      while (!products->Eof() &&
             products->FieldByName("ClassFiscalExtenso").AsString() != "22021000")
        products->Next();
      QVERIFY(!products->Eof());
      products->Edit();
      products->FieldByName("PercTotalImpostosEst").SetAsFloat(99.5);
      products->Post();
      products->Close();
    }

    // The dialog hands a failure to this callback, so the counter tells a lookup that failed from
    // one that found nothing: it stays 0 through the unmatched and blank queries and becomes 1
    // once the table's file is gone.
    int failures = 0;
    app::NcmLookupDialog dialog(form->DatabasePath, form->HistoryRoots(),
                                [&failures](std::exception_ptr) { ++failures; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Typed with dots, while the list shows bare digits: "2202.10.00" has to find "22021000".
    dialog.edConsulta->setText(QStringLiteral("2202.10.00"));
    QTest::mouseClick(dialog.btConsultar, Qt::LeftButton);
    QVERIFY(dialog.Result());
    QCOMPARE(dialog.tvCodigos->topLevelItemCount() >= 1, true);
    QTreeWidgetItem* code = nullptr;
    // Other codes may be listed as well, so the row is searched for by its code and not taken by
    // position.
    for (int i = 0; i < dialog.tvCodigos->topLevelItemCount(); ++i) {
      if (dialog.tvCodigos->topLevelItem(i)->text(0) == "22021000")
        code = dialog.tvCodigos->topLevelItem(i);
    }
    QVERIFY(code != nullptr);
    QVERIFY(!code->text(1).isEmpty());
    QVERIFY(code->text(2).contains(','));  // the system's decimal separator
    // Column 7 counts the code's products whose rates differ, here the one edited above; column 6,
    // compared further down, counts all its products.
    QCOMPARE(code->text(7), QString("1"));
    // Makes the code current before the product list is read, so that the rows counted below
    // belong to it.
    dialog.tvCodigos->setCurrentItem(code);
    int marked = 0;
    for (int i = 0; i < dialog.tvProdutos->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* product = dialog.tvProdutos->topLevelItem(i);
      if (!product->text(7).isEmpty()) {
        ++marked;
        QCOMPARE(product->text(5), QString("99,5"));
        QCOMPARE(product->text(7), QString::fromUtf8("diferentes das do CADNCM"));
      }
    }
    QCOMPARE(marked, 1);
    QCOMPARE(QString::number(dialog.tvProdutos->topLevelItemCount()), code->text(6));
    QVERIFY(dialog.lbOrigem->text().startsWith(QString::fromUtf8("Descrições da tabela IBPT")));

    // Keeps a picture of the dialog, at the path the variable names or else in the temporary
    // folder; no check depends on it.
    dialog.grab().save(qEnvironmentVariable("PELMARIN_TOOLS_GRAB", dir_->filePath("grab.png")));

    // Enter in the field looks up too, once.
    dialog.edConsulta->setText(QStringLiteral("99999"));
    QTest::keyClick(dialog.edConsulta, Qt::Key_Return);
    // The rows of the earlier lookup must go too, not just the message change.
    QCOMPARE(dialog.tvCodigos->topLevelItemCount(), 0);
    QCOMPARE(dialog.lbResultado->text(),
             QString::fromUtf8("Nenhum código NCM corresponde a \"99999\""));
    // Blanks alone count as nothing typed: the answer is the prompt for a code, not a search
    // without a match.
    dialog.edConsulta->setText(QStringLiteral("  "));
    QTest::keyClick(dialog.edConsulta, Qt::Key_Return);
    QVERIFY(dialog.lbResultado->text().startsWith(QString::fromUtf8("Digite um código NCM")));
    QCOMPARE(failures, 0);

    // With its file gone the table cannot be opened, so the next lookup takes the failure path.
    QVERIFY(QFile::remove(database_ + "/CADNCM.DB"));
    dialog.edConsulta->setText(QStringLiteral("2202"));
    QTest::keyClick(dialog.edConsulta, Qt::Key_Return);
    QCOMPARE(failures, 1);
    QCOMPARE(dialog.lbResultado->text(), QString::fromUtf8("A consulta falhou; nada foi alterado"));
  }

  // The sheet of the last run, saved where the operator says; nothing before a run.
  void summarySheetOfADryRun() {
    // The sheet's text can only be read back with this tool, so without it the test is skipped,
    // not failed.
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) {
      QSKIP("pdftotext (poppler-utils) is not installed");
    }
    FakeDialogs dialogs;
    auto form = ShownForm(dialogs);
    form->SaveSummarySheet();
    QVERIFY(dialogs.saveRequests.empty());

    // Answers the dry run's own file dialog; the save dialog takes its answers from a separate
    // queue.
    dialogs.answers.push_back({true, ibptFile_});
    form->miSimularClick(nullptr);
    QVERIFY(form->LastResult());
    const QString pdf = dir_->filePath("resumo.pdf");
    dialogs.saveAnswers.push_back({true, pdf});
    form->SaveSummarySheet();
    QVERIFY2(dialogs.errors.empty(),
             qPrintable(dialogs.errors.empty() ? "" : dialogs.errors[0].text));
    QCOMPARE(dialogs.saveRequests.back().title, QStringLiteral("Salvar resumo"));
    QVERIFY(dialogs.saveRequests.back().fileName.endsWith("-simulacao.pdf"));
    const QString text = PdfText(pdf, dir_->path());
    QVERIFY2(text.contains(QString::fromUtf8("SIMULAÇÃO: nada foi alterado")), qPrintable(text));
    QVERIFY2(text.contains(database_), qPrintable(text));
    QVERIFY2(text.contains(ibptFile_), qPrintable(text));

    // A sheet is never written onto the database's own files.
    dialogs.saveAnswers.push_back({true, database_ + "/CADPRO.DB"});
    // Takes the table's bytes before the attempt, to show afterwards that the refusal left the
    // file unchanged.
    const QByteArray before = [&] {
      QFile f(database_ + "/CADPRO.DB");
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    form->SaveSummarySheet();
    QCOMPARE(dialogs.errors.size(), std::size_t{1});
    QFile after(database_ + "/CADPRO.DB");
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    // The refusal was expected; clearing it lets the last check of this test speak for printing
    // alone.
    dialogs.errors.clear();

    // Printed, the same sheet; a cancelled print dialog prints nothing and says nothing.
    const QString printed = dir_->filePath("impresso.pdf");
    // With a path set, the fake prints into a PDF there, so the printed sheet can be read back
    // like the saved one.
    dialogs.printTo = printed;
    QVERIFY(form->miImprimirResumo->isEnabled());
    form->miImprimirResumo->trigger();
    QCOMPARE(dialogs.prints, 1);
    const QString printedText = PdfText(printed, dir_->path());
    QVERIFY2(printedText.contains(QString::fromUtf8("SIMULAÇÃO: nada foi alterado")),
             qPrintable(printedText));
    QVERIFY2(printedText.contains(ibptFile_), qPrintable(printedText));
    // An empty path makes the fake's Print return false, as a cancelled dialog does. It still
    // counts the call, so 2 shows that the dialog was reached.
    dialogs.printTo.clear();
    form->miImprimirResumo->trigger();
    QCOMPARE(dialogs.prints, 2);
    QVERIFY(dialogs.errors.empty());
  }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(ToolsTest)
#include "tools_test.moc"
