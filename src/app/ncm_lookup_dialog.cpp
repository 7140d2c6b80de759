/*
 * Builds the lookup window and fills its two lists from a single lookup result. LookUp empties the
 * window, runs the query and keeps the outcome in result_; each row of the upper list carries only
 * an index into result_->matches. When the current row changes, ShowProducts follows that index to
 * fill the lower list, so result_ has to be in place before a row is made current. Texts from the
 * database and the messages are Windows-1252 and are converted as they go into the widgets.
 */
#include "app/ncm_lookup_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "app/text_conversion.h"
#include "messages/message.h"
#include "update/text.h"

namespace app {
namespace {

using messages::Id;

// The wording is Windows-1252, so the facts put into it have to be Windows-1252 too, as the query
// text in LookUp is.
QString Said(Id id, std::vector<std::pair<std::string, std::string>> facts = {}) {
  return FromCp1252(messages::Say(id, std::move(facts)).Worded(messages::Language::Portuguese));
}

QString Rate(const std::optional<double>& rate) {
  return FromCp1252(update::RateText(rate, messages::Language::Portuguese));
}

// Uniform row heights spare Qt measuring every row, which holds as long as each row is one line
// high. The last column does not stretch because the constructor gives the spare width to column 1
// instead.
QTreeWidget* List(const QString& name, const std::vector<Id>& headings, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  QStringList labels;
  for (Id id : headings) labels << Said(id);
  list->setHeaderLabels(labels);
  list->header()->setStretchLastSection(false);
  return list;
}

}  // namespace

// showError may be empty: LookUp tests it before calling it.
NcmLookupDialog::NcmLookupDialog(std::string database,
                                 std::vector<std::filesystem::path> historyRoots,
                                 std::function<void(std::exception_ptr)> showError, QWidget* parent)
    : QDialog(parent),
      database_(std::move(database)),
      historyRoots_(std::move(historyRoots)),
      showError_(std::move(showError)) {
  setObjectName(QStringLiteral("NcmLookupDialog"));
  setWindowTitle(Said(Id::WindowLookupTitle));
  resize(900, 560);

  auto* query = new QLabel(Said(Id::WindowLookupQueryLabel), this);
  edConsulta = new QLineEdit(this);
  edConsulta->setObjectName(QStringLiteral("edConsulta"));
  edConsulta->setPlaceholderText(Said(Id::LookupQueryEmpty));
  query->setBuddy(edConsulta);
  btConsultar = new QPushButton(Said(Id::WindowLookupButton), this);
  btConsultar->setObjectName(QStringLiteral("btConsultar"));
  btConsultar->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addWidget(query);
  row->addWidget(edConsulta, 1);
  row->addWidget(btConsultar);

  lbOrigem = new QLabel(this);
  lbOrigem->setObjectName(QStringLiteral("lbOrigem"));
  lbOrigem->setWordWrap(true);
  tvCodigos = List(
      QStringLiteral("tvCodigos"),
      {Id::WindowLookupColumnCode, Id::WindowLookupColumnTableDescription,
       Id::WindowLookupColumnNac, Id::WindowLookupColumnImp, Id::WindowLookupColumnEst,
       Id::WindowLookupColumnMun, Id::WindowLookupColumnProducts, Id::WindowLookupColumnDiffering},
      this);
  // Column 1, the description, takes the width left over; LookUp and ShowProducts size the other
  // columns to their contents and skip this one.
  tvCodigos->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  auto* productsLabel = new QLabel(Said(Id::WindowLookupProductsLabel), this);
  tvProdutos =
      List(QStringLiteral("tvProdutos"),
           {Id::WindowLookupColumnProductCode, Id::WindowLookupColumnDescription,
            Id::WindowLookupColumnNcm, Id::WindowLookupColumnNac, Id::WindowLookupColumnImp,
            Id::WindowLookupColumnEst, Id::WindowLookupColumnMun, Id::WindowLookupColumnSituation},
           this);
  tvProdutos->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  productsLabel->setBuddy(tvProdutos);
  lbResultado = new QLabel(this);
  lbResultado->setObjectName(QStringLiteral("lbResultado"));
  lbResultado->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close =
      buttons->addButton(Said(Id::WindowLookupClose), QDialogButtonBox::RejectRole);
  // Push buttons in a dialog are auto-default, so with the focus on this one Enter would close the
  // window. Without that, Enter still goes to btConsultar.
  close->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(lbOrigem);
  layout->addWidget(tvCodigos, 3);
  layout->addWidget(productsLabel);
  layout->addWidget(tvProdutos, 4);
  layout->addWidget(lbResultado);
  layout->addWidget(buttons);

  // Connected last, when every widget the handlers touch exists.
  connect(btConsultar, &QPushButton::clicked, this, [this] { LookUp(); });
  // Enter in the field presses the default button: a returnPressed handler too would look up twice.
  connect(tvCodigos, &QTreeWidget::currentItemChanged, this, [this] { ShowProducts(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Everything found earlier is dropped first, so an empty query or a failure leaves no old rows
// behind and result_ stays nullopt.
void NcmLookupDialog::LookUp() {
  tvCodigos->clear();
  tvProdutos->clear();
  lbResultado->clear();
  result_.reset();
  const std::string text = ToCp1252(edConsulta->text());
  const std::optional<update::NcmQuery> query = update::ParseNcmQuery(text);
  if (!query) {
    lbResultado->setText(Said(Id::LookupQueryEmpty));
    return;
  }
  try {
    // Qt stacks override cursors, so each path restores exactly once, and the failure path does so
    // before showError_ runs; otherwise the wait cursor would stay on over the error box.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    update::NcmLookupResult result = update::LookUpNcm(database_, historyRoots_, *query);
    QApplication::restoreOverrideCursor();
    // Kept only once the lookup has succeeded; the rows made below index into this object, not
    // into a copy.
    result_ = std::move(result);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    lbResultado->setText(Said(Id::WindowLookupFailed));
    if (showError_) showError_(std::current_exception());
    return;
  }
  const update::NcmLookupResult& result = *result_;
  switch (result.descriptions) {
    case update::NcmLookupResult::Descriptions::Recorded:
      lbOrigem->setText(
          Said(Id::LookupAppliedTable, {{"table", update::AppliedTableName(result.applied)},
                                        {"time", update::DayFirstTime(result.applied.time)}}));
      break;
    case update::NcmLookupResult::Descriptions::NotRecorded:
      lbOrigem->setText(
          Said(Id::LookupNotRecorded, {{"time", update::DayFirstTime(result.applied.time)}}));
      break;
    case update::NcmLookupResult::Descriptions::NoUpdate:
      lbOrigem->setText(Said(Id::LookupNoUpdate));
      break;
  }
  // No match is still a lookup that worked: result_ stays set with an empty list, and the source
  // of the descriptions remains shown.
  if (result.matches.empty()) {
    lbResultado->setText(Said(Id::LookupNoMatch, {{"query", text}}));
    return;
  }
  for (std::size_t i = 0; i < result.matches.size(); ++i) {
    const update::NcmMatch& match = result.matches[i];
    auto* item = new QTreeWidgetItem(tvCodigos);
    // The index ties the row to its match whatever text the columns show; ShowProducts reads it
    // back from the same column and role.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    item->setText(0, FromCp1252(match.code));
    // A match without rates is a code missing from the NCM table: it says so in red and its rate
    // cells stay empty. A code that has rates but no description gets a different text, in the
    // normal colour.
    item->setText(1, match.rates ? FromCp1252(match.description) : Said(Id::LookupNotInNcmTable));
    if (!match.rates) item->setForeground(1, QColor(Qt::darkRed));
    if (match.rates && match.description.empty()) item->setText(1, Said(Id::LookupNoDescription));
    item->setToolTip(1, item->text(1));
    // The four rates fill columns 2 to 5 in the order of the headings: r = 0 goes to column 2, r =
    // 3 to column 5.
    for (int r = 0; r < 4; ++r) {
      item->setText(2 + r,
                    match.rates ? Rate((*match.rates)[static_cast<std::size_t>(r)]) : QString());
    }
    item->setText(6, QString::number(match.products.size()));
    item->setText(7, QString::number(match.productsDiffering));
    if (match.productsDiffering > 0) item->setForeground(7, QColor(Qt::darkRed));
  }
  for (int c = 0; c < tvCodigos->columnCount(); ++c) {
    if (c != 1) tvCodigos->resizeColumnToContents(c);
  }
  lbResultado->setText(
      Said(Id::LookupMatches, {{"codes", std::to_string(result.matches.size())},
                               {"products", std::to_string(result.productsRead)}}));
  // Emits currentItemChanged, which runs ShowProducts and fills the lower list for the first code.
  // The early return above guarantees that a first row exists.
  tvCodigos->setCurrentItem(tvCodigos->topLevelItem(0));
}

// Also runs when there is nothing to show, so it clears the list first and then returns if there
// is no result, no current row or an index past the matches.
void NcmLookupDialog::ShowProducts() {
  tvProdutos->clear();
  const QTreeWidgetItem* current = tvCodigos->currentItem();
  if (!result_ || current == nullptr) return;
  const auto index = static_cast<std::size_t>(current->data(0, Qt::UserRole).toULongLong());
  if (index >= result_->matches.size()) return;
  const update::NcmMatch& match = result_->matches[index];
  QList<QTreeWidgetItem*> items;
  // The rows are made without a parent and handed over in one call, which inserts them all at once
  // instead of updating the list for each product. The tree owns them from then on.
  items.reserve(static_cast<qsizetype>(match.products.size()));
  const QString differs = Said(Id::WindowLookupDiffers);
  for (const update::NcmProduct& product : match.products) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, FromCp1252(product.codigo));
    item->setText(1, FromCp1252(product.descricao));
    item->setText(2, FromCp1252(product.ncm));
    // One column further right than in the upper list, as the product's own NCM takes column 2:
    // the rates fill columns 3 to 6 and column 7 is left for the mark.
    for (int r = 0; r < 4; ++r)
      item->setText(3 + r, Rate(product.rates[static_cast<std::size_t>(r)]));
    if (product.differs) {
      item->setText(7, differs);
      for (int c = 0; c < 8; ++c) item->setForeground(c, QColor(Qt::darkRed));
    }
    items.push_back(item);
  }
  tvProdutos->addTopLevelItems(items);
  for (int c = 0; c < tvProdutos->columnCount(); ++c) {
    if (c != 1) tvProdutos->resizeColumnToContents(c);
  }
}

}  // namespace app
