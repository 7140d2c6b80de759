#include "app/list_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "app/text_conversion.h"
#include "files/coarse_clock.h"

namespace app {
namespace {
// Text starts this far from the list's left edge, as in the platform's list boxes.
constexpr int kTextIndent = 2;
}  // namespace

TListBox::TListBox(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A thin single line around the list, no 3-D edge.
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollBar();
}

TListBox::~TListBox() = default;

void TListBox::SetItemHeight(int height) {
  itemHeight_ = std::max(1, height);
  Changed();
}

int TListBox::Count() const { return static_cast<int>(lines_.size()); }

std::string TListBox::Item(int index) const {
  if (index < 0 || index >= Count()) return {};
  return lines_[static_cast<std::size_t>(index)];
}

void TListBox::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  itemIndex_ = -1;
  anchor_ = -1;
  verticalScrollBar()->setValue(0);
  Changed();
}

void TListBox::ShowLines(std::span<const std::string_view> lines) {
  Assign(std::vector<std::string>(lines.begin(), lines.end()));
}

void TListBox::Clear() { Assign({}); }

void TListBox::Append(const std::string& line) {
  lines_.push_back(line);
  Changed();
}

void TListBox::SelectAndRepaint(int index) {
  Select(index);
  RepaintAtMostOncePerFrame();
}

void TListBox::SelectLastAndRepaint() {
  Select(Count() - 1);
  RepaintAtMostOncePerFrame();
}

void TListBox::StillWorking() {
  if (afterRepaint_) afterRepaint_();
}

int TListBox::TopIndex() const { return verticalScrollBar()->value(); }

int TListBox::VisibleRows() const { return std::max(1, viewport()->height() / itemHeight_); }

void TListBox::Select(int index) {
  if (index < 0 || index >= Count()) return;
  itemIndex_ = index;
  anchor_ = index;
}

bool TListBox::IsSelected(int row) const {
  if (itemIndex_ < 0) return false;
  const int from = anchor_ < 0 ? itemIndex_ : std::min(anchor_, itemIndex_);
  const int to = anchor_ < 0 ? itemIndex_ : std::max(anchor_, itemIndex_);
  return from <= row && row <= to;
}

std::vector<std::string> TListBox::SelectedLines() const {
  std::vector<std::string> selected;
  for (int row = 0; row < Count(); ++row) {
    if (IsSelected(row)) selected.push_back(lines_[static_cast<std::size_t>(row)]);
  }
  return selected;
}

void TListBox::ScrollTo(int index) {
  if (index < 0) return;
  SyncScrollBar();
  if (index < TopIndex()) {
    verticalScrollBar()->setValue(index);
  } else if (index >= TopIndex() + VisibleRows()) {
    verticalScrollBar()->setValue(index - VisibleRows() + 1);
  }
}

void TListBox::UpdateScrollBar() {
  scrollBarStale_ = false;
  QScrollBar* bar = verticalScrollBar();
  const int visible = VisibleRows();
  bar->setPageStep(visible);
  bar->setRange(0, std::max(0, Count() - visible));
  // Qt shows or hides the bar from its event loop, which does not run during an update; asking for
  // the policy again lays the bar out at once.
  const bool needed = bar->maximum() > 0;
  if (isVisible() && needed != bar->isVisibleTo(this))
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TListBox::Changed() {
  // One paint asked for is enough until it comes: the update changes the list a line at a time,
  // and asking for each cost a tenth of the window's update.
  if (!paintAsked_) {
    paintAsked_ = true;
    viewport()->update();
  }
  // The scroll bar follows at the next repaint or turn of the event loop: each change of its range
  // queues a call inside Qt, one per line would be a hundred thousand in an update.
  if (scrollBarStale_) return;
  scrollBarStale_ = true;
  QMetaObject::invokeMethod(
      this, [this] { SyncScrollBar(); }, Qt::QueuedConnection);
}

void TListBox::SyncScrollBar() {
  if (scrollBarStale_) UpdateScrollBar();
}

void TListBox::RepaintAtMostOncePerFrame() {
  // Asked after every line of an update, two hundred thousand times: the precise clock is read
  // once per tick of the system's coarse one, which costs a tenth of it. A repaint comes at most
  // a tick late, never early.
  const std::chrono::nanoseconds tick = files::CoarseMonotonicNow();
  if (tick == lastTickLooked_) {
    repaintPending_ = true;
    return;
  }
  lastTickLooked_ = tick;
  if (std::chrono::steady_clock::now() - lastRepaint_ < kRepaintInterval) {
    repaintPending_ = true;
    return;
  }
  RepaintNow();
}

void TListBox::Flush() {
  if (repaintPending_) RepaintNow();
}

void TListBox::RepaintNow() {
  UpdateScrollBar();
  ScrollTo(itemIndex_);
  // The whole list, scroll bar included, painted before the update goes on.
  repaint();
  repaintPending_ = false;
  lastRepaint_ = std::chrono::steady_clock::now();
  if (afterRepaint_) afterRepaint_();
}

void TListBox::paintEvent(QPaintEvent* /*event*/) {
  paintAsked_ = false;
  QPainter painter(viewport());
  const QPalette& colours = palette();
  const int width = viewport()->width();
  const int top = TopIndex();
  for (int row = top, y = 0; row < Count() && y < viewport()->height(); ++row, y += itemHeight_) {
    const QRect rowRect(0, y, width, itemHeight_);
    const bool selected = IsSelected(row);
    if (selected) painter.fillRect(rowRect, colours.brush(QPalette::Highlight));
    painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(rowRect.adjusted(kTextIndent, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     FromCp1252(lines_[static_cast<std::size_t>(row)]));
    if (row == itemIndex_ && hasFocus()) DrawFocusMark(painter, rowRect, selected);
  }
  // A list with the focus shows it even when it has no current row.
  if (hasFocus() && (itemIndex_ < top || itemIndex_ >= Count())) {
    DrawFocusMark(painter, QRect(0, 0, width, itemHeight_), false);
  }
}

void TListBox::DrawFocusMark(QPainter& painter, const QRect& rowRect, bool selected) {
  // Dotted, in the row's own text colour: the style's focus frame is drawn in the highlight's
  // colour over a highlighted row, where it cannot be seen.
  const QPalette& colours = palette();
  QPen pen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
  pen.setStyle(Qt::DotLine);
  painter.save();
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rowRect.adjusted(0, 0, -1, -1));
  painter.restore();
}

void TListBox::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TListBox::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void TListBox::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
  // Made shorter (the status line below it grew), the list keeps its current row in sight.
  if (event->oldSize().height() > event->size().height()) ScrollTo(itemIndex_);
}

void TListBox::scrollContentsBy(int /*dx*/, int /*dy*/) { viewport()->update(); }

void TListBox::mousePressEvent(QMouseEvent* event) {
  SyncScrollBar();
  const int row = TopIndex() + static_cast<int>(event->position().y()) / itemHeight_;
  // A right click inside the selection is for its menu, which acts on the whole selection.
  const bool keepSelection = event->button() == Qt::RightButton && IsSelected(row);
  if (row < Count() && !keepSelection) {
    const bool extend =
        extendedSelection_ && (event->modifiers() & Qt::ShiftModifier) && itemIndex_ >= 0;
    if (!extend) anchor_ = row;
    itemIndex_ = row;
    viewport()->update();
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  SyncScrollBar();
  if (Count() == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  if (extendedSelection_ && event->matches(QKeySequence::SelectAll)) {
    anchor_ = 0;
    itemIndex_ = Count() - 1;
    viewport()->update();
    return;
  }
  // Shift+F10 opens the context menu, as the Menu key does, at the current row.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier &&
      contextMenuPolicy() == Qt::CustomContextMenu) {
    const int current = std::max(0, itemIndex_ - TopIndex());
    emit customContextMenuRequested(QPoint(kTextIndent, current * itemHeight_ + itemHeight_ / 2));
    return;
  }
  int row = itemIndex_;
  switch (event->key()) {
    case Qt::Key_Up:
      row = std::max(0, row - 1);
      break;
    case Qt::Key_Down:
      row = std::min(Count() - 1, row + 1);
      break;
    case Qt::Key_PageUp:
      row = std::max(0, row - VisibleRows());
      break;
    case Qt::Key_PageDown:
      row = std::min(Count() - 1, std::max(0, row) + VisibleRows());
      break;
    case Qt::Key_Home:
      row = 0;
      break;
    case Qt::Key_End:
      row = Count() - 1;
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  const bool extend =
      extendedSelection_ && (event->modifiers() & Qt::ShiftModifier) && itemIndex_ >= 0;
  if (!extend) anchor_ = row;
  itemIndex_ = row;
  ScrollTo(row);
  viewport()->update();
}

}  // namespace app
