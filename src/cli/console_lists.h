#pragma once

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "messages/catalogue.h"
#include "update/lists.h"

// The window's two lists and its message box, for a terminal: log lines go to stdout in UTF-8 as
// they are appended; the progress list draws a bar on stderr, and only when stderr is a terminal.
namespace cli {

// The exit code of an update or a restore refused because the retail system (or another program)
// holds the database, nothing changed: a night job can tell it from a failure and try again later.
inline constexpr int kRetailSystemExitCode = 3;

// One line of stderr, redrawn in place at most a few times a second so that drawing never costs
// more than the update itself.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  // The label is worded only when the bar is drawn: the walk asks once per product.
  void Show(messages::Id label, long long done, long long total);
  // Erases the bar so that other text can be written on a clean line.
  void Hide();
  bool Enabled() const { return enabled_; }

 private:
  bool enabled_;
  bool visible_ = false;
  std::chrono::steady_clock::time_point lastDrawn_{};
};

bool IsTerminal(std::FILE* stream);

class ConsoleProgressList : public update::ProgressList {
 public:
  explicit ConsoleProgressList(ProgressBar& bar) : bar_(bar) {}
  // Products the walk will visit, for the bar; 0 when not known.
  void SetProductTotal(long long total) { productTotal_ = total; }

  void ShowLines(std::span<const std::string_view> lines) override;
  int Count() const override;
  void SelectAndRepaint(int index) override;
  void Clear() override;
  void Append(const std::string& line) override;

 private:
  ProgressBar& bar_;
  // A terminal draws no line: the list counts them, for the bar.
  std::size_t shown_ = 0;     // as ShowLines gave them
  std::size_t appended_ = 0;  // appended after them (a product per line)
  bool walkingProducts_ = false;
  long long productTotal_ = 0;
};

class ConsoleLogList : public update::LogList {
 public:
  ConsoleLogList(std::FILE* out, ProgressBar& bar)
      : out_(out), bar_(bar), sharesTerminal_(IsTerminal(out)) {}
  void Clear() override {}
  void Append(const std::string& line) override;
  void SelectLastAndRepaint() override {}

 private:
  std::FILE* out_;
  ProgressBar& bar_;
  bool sharesTerminal_;  // the log and the bar go to the same screen
};

class ConsoleMessages : public update::MessageSink {
 public:
  ConsoleMessages(std::FILE* out, ProgressBar& bar) : out_(out), bar_(bar) {}
  void ShowMessage(const std::string& text) override;

 private:
  std::FILE* out_;
  ProgressBar& bar_;
};

// Windows-1252 text to the terminal's UTF-8, as one line.
void WriteLine(std::FILE* out, const std::string& cp1252Text);

}  // namespace cli
