#include "app/list_box.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "app/text_conversion.h"

namespace app {

// The lines as the update gave them, byte for byte; converted for display only when painted.
class ListItems : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount({})) return {};
    return FromCp1252(lines_[static_cast<std::size_t>(index.row())]);
  }

  const std::vector<std::string>& Lines() const { return lines_; }

  void Assign(std::vector<std::string> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
  }
  void Append(const std::string& line) {
    const int row = rowCount({});
    beginInsertRows({}, row, row);
    lines_.push_back(line);
    endInsertRows();
  }

 private:
  std::vector<std::string> lines_;
};

namespace {

// Every row the same height, whatever the font asks for.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(const TListBox& list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_.ItemHeight()};
  }

 private:
  const TListBox& list_;
};

}  // namespace

TListBox::TListBox(QWidget* parent) : QListView(parent), items_(new ListItems(this)) {
  setModel(items_);
  setItemDelegate(new FixedHeightDelegate(*this, this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lines wider than the list are cut at its edge; no horizontal scrolling.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Scrolling to the current line lays out every line; it is done once per repaint instead of
  // once per line, so a list of tens of thousands of lines fills in linear time.
  setAutoScroll(false);
  // A thin single line around the list, no 3-D edge.
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
}

TListBox::~TListBox() = default;

void TListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  doItemsLayout();
}

void TListBox::Assign(std::vector<std::string> lines) { items_->Assign(std::move(lines)); }

int TListBox::Count() const { return static_cast<int>(items_->Lines().size()); }

std::string TListBox::Item(int index) const {
  const auto& lines = items_->Lines();
  if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) return {};
  return lines[static_cast<std::size_t>(index)];
}

void TListBox::SelectAndRepaint(int index) {
  Select(index);
  RepaintAtMostOncePerFrame();
}

void TListBox::Clear() { items_->Assign({}); }

void TListBox::Append(const std::string& line) { items_->Append(line); }

void TListBox::SelectLastAndRepaint() {
  Select(Count() - 1);
  RepaintAtMostOncePerFrame();
}

int TListBox::ItemIndex() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void TListBox::Select(int index) {
  const QModelIndex item = items_->index(index, 0);
  if (!item.isValid()) return;
  selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
}

void TListBox::RepaintAtMostOncePerFrame() {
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
  // The event loop does not run during an update: lay the lines out and scroll here, then paint
  // the whole list, scroll bar included.
  executeDelayedItemsLayout();
  if (currentIndex().isValid()) scrollTo(currentIndex());
  repaint();
  repaintPending_ = false;
  lastRepaint_ = std::chrono::steady_clock::now();
}

}  // namespace app
