/*
 * Writes log lines and messages as UTF-8 and keeps one progress line redrawn on stderr. The three
 * list and message classes hold the same kind of ProgressBar by reference: the progress list feeds
 * it counts, while the log and message writers hide it first so that their text starts on a clean
 * line. ShowLines begins the reading phase and Clear begins the product phase, which decides the
 * label and total that SelectAndRepaint passes on.
 */
#include "cli/console_lists.h"

#include <algorithm>

#include "cli/operator_language.h"
#include "text/cp1252.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

void WriteLine(std::FILE* out, const std::string& cp1252Text) {
  // ASCII is the same in both, and nearly every line of a shop's log is: written as it is, with
  // no converted copy made per line.
  const bool ascii = std::all_of(cp1252Text.begin(), cp1252Text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::fwrite(cp1252Text.data(), 1, cp1252Text.size(), out);
  } else {
    const std::string utf8 = text::Cp1252ToUtf8(cp1252Text);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
  }
  std::fputc('\n', out);
}

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled) {}

void ProgressBar::Show(messages::Id label, long long done, long long total) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool finished = total > 0 && done >= total;
  // The first draw, the first after Hide and the last one skip the 100 ms limit: 500 of 500 is
  // drawn even 5 ms after 499.
  if (visible_ && !finished && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  lastDrawn_ = now;
  const std::string text = text::Cp1252ToUtf8(OperatorText(label));
  constexpr int kWidth = 30;
  if (total > 0) {
    // 50 of 200 gives 50 * 30 / 200 = 7 marks; a count past the total stops at 30, so the bar
    // keeps its width.
    const long long filled = done >= total ? kWidth : done * kWidth / total;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    std::fprintf(stderr, "\r\033[K%s [%s] %lld/%lld", text.c_str(), bar.c_str(), done, total);
  } else {
    std::fprintf(stderr, "\r\033[K%s %lld", text.c_str(), done);
  }
  std::fflush(stderr);
  visible_ = true;
}

void ProgressBar::Hide() {
  // A disabled bar is never visible, so no escape codes reach a redirected stderr.
  if (!visible_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  visible_ = false;
}

void ConsoleProgressList::ShowLines(std::span<const std::string_view> lines) {
  shown_ = lines.size();
  appended_ = 0;
  walkingProducts_ = false;
}

int ConsoleProgressList::Count() const { return static_cast<int>(shown_ + appended_); }

void ConsoleProgressList::SelectAndRepaint(int index) {
  if (walkingProducts_) {
    // The index counts from 0, so the first product shows as 1; a total of 0 makes the bar a plain
    // count.
    bar_.Show(messages::Id::CliProgressProducts, index + 1LL, productTotal_);
  } else {
    // Item 0 is the header: the lines counted are those after it.
    bar_.Show(messages::Id::CliProgressReading, index, static_cast<long long>(shown_) - 1);
  }
}

void ConsoleProgressList::Clear() {
  shown_ = 0;
  appended_ = 0;
  walkingProducts_ = true;
}

void ConsoleProgressList::Append(const std::string& /*line*/) { ++appended_; }

void ConsoleLogList::Append(const std::string& line) {
  if (sharesTerminal_) bar_.Hide();
  WriteLine(out_, line);
}

void ConsoleMessages::ShowMessage(const std::string& text) {
  bar_.Hide();
  WriteLine(out_, text);
  std::fflush(out_);
}

}  // namespace cli
