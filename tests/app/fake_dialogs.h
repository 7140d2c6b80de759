#pragma once

#include <deque>
#include <vector>

#include "app/dialogs.h"

// Answers the window's boxes without a modal loop: the file dialog from a queue of answers
// (cancel when the queue is empty), the message boxes by recording them.
class FakeDialogs : public app::Dialogs {
 public:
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
  void ShowError(QWidget*, const QString& caption, const QString& text) override { errors.push_back({caption, text}); }
  void ShowMessage(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text});
  }

  std::deque<Answer> answers;
  std::vector<app::OpenFileRequest> requests;
  std::vector<Box> errors;
  std::vector<Box> messages;
};
