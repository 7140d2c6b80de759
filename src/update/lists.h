#pragma once

#include <string>
#include <vector>

// What the update needs of the window: its two lists and its message box. The window and the
// command line each implement these, so both drive the same update code. Every text is
// Windows-1252.
namespace update {

// The progress list lb1: holds the loaded file, one item per line, then the product descriptions.
class ProgressList {
 public:
  virtual ~ProgressList() = default;
  // Replaces every item (loading a file into the list).
  virtual void Assign(std::vector<std::string> lines) = 0;
  virtual int Count() const = 0;
  virtual std::string Item(int index) const = 0;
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
