#pragma once

#include <QListView>
#include <chrono>
#include <string>
#include <vector>

#include "update/lists.h"

namespace app {

class ListItems;

// A list box of Windows-1252 text lines, one fixed-height row each, that the update fills through
// its two list interfaces. The update asks for a repaint after every line; painting is the costly
// part, so the list paints at most once per frame (kRepaintInterval) and Flush paints what was
// left, so the last line is always seen.
class TListBox : public QListView, public update::ProgressList, public update::LogList {
 public:
  static constexpr std::chrono::milliseconds kRepaintInterval{16};

  explicit TListBox(QWidget* parent = nullptr);
  ~TListBox() override;

  void SetItemHeight(int height);
  int ItemHeight() const { return itemHeight_; }

  // update::ProgressList and update::LogList.
  void Assign(std::vector<std::string> lines) override;
  int Count() const override;
  std::string Item(int index) const override;
  void SelectAndRepaint(int index) override;
  void Clear() override;
  void Append(const std::string& line) override;
  void SelectLastAndRepaint() override;

  // The selected row, -1 when none.
  int ItemIndex() const;

  // Paints now when a repaint was asked for and skipped.
  void Flush();

 private:
  void Select(int index);
  void RepaintAtMostOncePerFrame();
  void RepaintNow();

  ListItems* items_;
  int itemHeight_ = 13;
  bool repaintPending_ = false;
  std::chrono::steady_clock::time_point lastRepaint_{};
};

}  // namespace app
