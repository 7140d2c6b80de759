#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QPdfWriter>
#include <QTest>

#include "app/dialogs.h"
#include "app/text_conversion.h"
#include "support/catalogue_texts.h"

// Answers the window's boxes without a modal loop: the file dialogs and the questions from queues
// of answers (cancel and No when a queue is empty), the message boxes by recording them. A test
// may act while a box would be up, through onBox. Every text a box or a file dialog showed must
// be the catalogue's Portuguese or one of the original's own texts: the window shows no English.
class FakeDialogs : public app::Dialogs {
 public:
  ~FakeDialogs() override {
    if (!checkTexts) return;
    std::vector<QString> shown;
    for (const auto* boxes : {&errors, &messages, &questions}) {
      for (const Box& box : *boxes) shown.push_back(box.text);
    }
    for (const List& list : lists) {
      shown.push_back(list.caption);
      shown.insert(shown.end(), list.lines.begin(), list.lines.end());
    }
    for (const auto& request : requests) shown.insert(shown.end(), {request.title, request.filter});
    for (const auto& request : saveRequests)
      shown.insert(shown.end(), {request.title, request.filter});
    for (const QString& text : shown) {
      if (text == QStringLiteral("*.txt")) continue;  // a file pattern, in no language
      if (!FitsCatalogue(app::ToCp1252(text), messages::Language::Portuguese)) {
        QTest::qFail(qPrintable("not a Portuguese text of the catalogue: " + text), __FILE__,
                     __LINE__);
      }
    }
  }

  struct Answer {
    bool accept = false;
    QString chosen;
  };
  struct Box {
    QString caption;
    QString text;
  };

  bool OpenFile(QWidget*, const app::OpenFileRequest& request, QString& chosen) override {
    requests.push_back(request);
    if (answers.empty()) return false;
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.accept) chosen = answer.chosen;
    return answer.accept;
  }
  bool SaveFile(QWidget*, const app::SaveFileRequest& request, QString& chosen) override {
    saveRequests.push_back(request);
    if (saveAnswers.empty()) return false;
    const Answer answer = saveAnswers.front();
    saveAnswers.pop_front();
    if (answer.accept) chosen = answer.chosen;
    return answer.accept;
  }
  void ShowError(QWidget*, const QString& caption, const QString& text) override {
    errors.push_back({caption, text});
    if (onBox) onBox();
  }
  void ShowMessage(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text});
    if (onBox) onBox();
  }
  bool Question(QWidget*, const QString& caption, const QString& text) override {
    questions.push_back({caption, text});
    if (onBox) onBox();
    if (questionAnswers.empty()) return false;
    const bool yes = questionAnswers.front();
    questionAnswers.pop_front();
    return yes;
  }

  void ShowList(QWidget*, const QString& caption, const QStringList& lines) override {
    lists.push_back({caption, lines});
    if (onBox) onBox();
  }

  // The printer is a PDF file, `printTo`, when set; cancelled otherwise.
  bool CanPrint() const override { return canPrint; }
  bool Print(QWidget*, int resolution,
             const std::function<void(QPagedPaintDevice&)>& paint) override {
    ++prints;
    if (printTo.isEmpty()) return false;
    QPdfWriter printer(printTo);
    printer.setResolution(resolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    paint(printer);
    return true;
  }
  bool canPrint = true;
  QString printTo;
  int prints = 0;

  struct List {
    QString caption;
    QStringList lines;
  };

  // Off for a test that shows texts of its own making.
  bool checkTexts = true;
  std::deque<Answer> answers;
  std::deque<bool> questionAnswers;
  std::deque<Answer> saveAnswers;
  std::vector<app::SaveFileRequest> saveRequests;
  std::function<void()> onBox;
  std::vector<app::OpenFileRequest> requests;
  std::vector<Box> errors;
  std::vector<Box> messages;
  std::vector<Box> questions;
  std::vector<List> lists;
};
