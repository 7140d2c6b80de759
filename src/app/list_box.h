#pragma once

#include <QAbstractScrollArea>
#include <QPainter>
#include <QRect>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/lists.h"

namespace app {

// A list box of Windows-1252 text lines, one fixed-height row each, that the update fills through
// its two list interfaces. Rows are painted straight from the lines, so adding a line, selecting
// it and painting cost the same for the ten-thousandth line as for the first. The update asks for
// a repaint after every line; the list paints at most once per kRepaintInterval, and Flush paints
// what was left, so the last line is always seen. Lines wider than the list are cut at its edge.
class TListBox : public QAbstractScrollArea, public update::ProgressList, public update::LogList {
 public:
  static constexpr std::chrono::milliseconds kRepaintInterval{16};

  explicit TListBox(QWidget* parent = nullptr);
  ~TListBox() override;

  void SetItemHeight(int height);
  int ItemHeight() const { return itemHeight_; }

  // Off by default: one selected row. On, Shift with a click or a movement key extends the
  // selection from where it started, and Ctrl+A selects every row. The update's own selections
  // always select one row.
  void SetExtendedSelection(bool on) { extendedSelection_ = on; }
  // Runs after every repaint the update asked for, and when the update says it is still working
  // on a step that shows nothing, so that the window can answer the window system meanwhile.
  void SetAfterRepaint(std::function<void()> afterRepaint) {
    afterRepaint_ = std::move(afterRepaint);
  }

  // Replaces every line.
  void Assign(std::vector<std::string> lines);
  std::string Item(int index) const;

  // update::ProgressList and update::LogList.
  void ShowLines(std::span<const std::string_view> lines) override;
  int Count() const override;
  void SelectAndRepaint(int index) override;
  void Clear() override;
  void Append(const std::string& line) override;
  void SelectLastAndRepaint() override;
  void StillWorking() override;

  // The selected row, -1 when none; the first row shown.
  int ItemIndex() const { return itemIndex_; }
  // Every line, and the selected ones in list order.
  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<std::string> SelectedLines() const;
  int TopIndex() const;
  // Rows that fit wholly in the list (at least one).
  int VisibleRows() const;

  // Paints now when a repaint was asked for and skipped.
  void Flush();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DrawFocusMark(QPainter& painter, const QRect& rowRect, bool selected);
  void Select(int index);
  bool IsSelected(int row) const;
  void ScrollTo(int index);
  void UpdateScrollBar();
  void SyncScrollBar();
  void Changed();
  void RepaintAtMostOncePerFrame();
  void RepaintNow();

  std::vector<std::string> lines_;
  int itemIndex_ = -1;
  int anchor_ = -1;  // where an extended selection started; the rows between it and itemIndex_
  bool extendedSelection_ = false;
  std::function<void()> afterRepaint_;
  int itemHeight_ = 13;
  bool repaintPending_ = false;
  bool scrollBarStale_ = false;
  std::chrono::steady_clock::time_point lastRepaint_{};
  std::chrono::nanoseconds lastTickLooked_{};  // the coarse clock when the precise one was read
  bool paintAsked_ = false;                    // a paint was asked for and has not come yet
};

}  // namespace app
