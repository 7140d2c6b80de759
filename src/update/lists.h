#pragma once

#include <span>
#include <string>
#include <string_view>

// What the update needs of the window: its two lists and its message box. The window and the
// command line each implement these, so both drive the same update code. Every text is
// Windows-1252.
namespace update {

// The progress list lb1: shows the loaded file, one item per line, then the product descriptions.
// It only shows them: the update keeps what it reads in a store of its own and never reads the
// list back.
class ProgressList {
 public:
  virtual ~ProgressList() = default;
  // Replaces every item with a copy of `lines` (loading a file into the list), or with what a list
  // that draws no lines needs of them.
  virtual void ShowLines(std::span<const std::string_view> lines) = 0;
  virtual int Count() const = 0;
  // Selects the item (scrolling it into view) and repaints the list at once.
  virtual void SelectAndRepaint(int index) = 0;
  virtual void Clear() = 0;
  virtual void Append(const std::string& line) = 0;
  // Called now and then during a long step that adds nothing to the list (the undo backup), so
  // that a window can keep answering its window system; nothing by default.
  virtual void StillWorking() {}
};

// The log list lb2: one line per product.
class LogList {
 public:
  virtual ~LogList() = default;
  virtual void Clear() = 0;
  virtual void Append(const std::string& line) = 0;
  // Selects the last item and repaints the list at once.
  virtual void SelectLastAndRepaint() = 0;
};

// The final message box ("Processo Encerrado !!"); returns when the operator closes it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace update
