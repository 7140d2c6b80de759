/*
 * Draws the result of an update run as a paged sheet, either into a PDF held in memory or onto a
 * device the caller gives. Paint walks through the result and hands titles, facts, paragraphs and
 * table rows to a SheetPainter, which keeps the vertical position and breaks pages. Each sheet is
 * laid out twice: a first pass into a throwaway PDF finds the page count that the second pass
 * prints in its footers. HeadlessGui supplies the Qt application object when the process has none.
 */
#include "sheet/summary_sheet.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRect>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "messages/message.h"
#include "platform/program_version.h"
#include "text/cp1252.h"
#include "update/table_guard.h"
#include "update/text.h"
#include "update/update_report.h"

namespace sheet {
namespace {

using messages::Id;

constexpr int kResolution = 300;  // dots per inch of the page's coordinates
constexpr int kMargin = 170;      // about 14 mm
constexpr int kGap = 24;          // between a table's columns, and below a row

// Goes by way of UTF-8 because reading the bytes as Latin-1 would get 0x80 to 0x9F wrong, such as
// the euro sign at 0x80. The text ends at its first NUL.
QString Q(const std::string& cp1252) {
  return QString::fromUtf8(text::Cp1252ToUtf8(cp1252).c_str());
}

// The sheet's texts are the accountant's, in Portuguese whatever the operator's language.
QString Said(Id id, std::vector<std::pair<std::string, std::string>> facts = {}) {
  return Q(messages::Say(id, std::move(facts)).Worded(messages::Language::Portuguese));
}
QString Said(const messages::Message& message) {
  return Q(message.Worded(messages::Language::Portuguese));
}

// The style hint lets Qt choose another sans serif face where DejaVu Sans is not installed; line
// breaks and the page count can then differ.
QFont SheetFont(double points, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Lays the sheet out on the writer's pages, top to bottom, starting a page where the next piece
// does not fit. `pages` is the count a first pass found, for the footers.
class SheetPainter {
 public:
  // Painting on the writer begins here and ends when this object is destroyed, so the output is
  // complete only after that.
  SheetPainter(QPagedPaintDevice& writer, bool dryRun, int pages)
      : writer_(writer), painter_(&writer), dryRun_(dryRun), pages_(pages) {
    width_ = writer.width() - 2 * kMargin;
    // Keeps the body 50 dots clear of the footer: on a page 3508 dots high the body ends at 3228
    // and the footer starts at 3278.
    bottom_ = writer.height() - kMargin - 110;
    StartPage();
  }

  int Pages() const { return page_; }

  void NewPage() {
    // Ends any open table, or a later page break would repeat its headings over unrelated text.
    columns_.clear();
    writer_.newPage();
    StartPage();
  }

  void Title(const QString& text) {
    Paragraph(text, SheetFont(17, true), 36);
    if (dryRun_) Paragraph(Said(Id::SheetDryRunMark), SheetFont(15, true), 36, QColor(0xB0, 0, 0));
  }

  void Heading(const QString& text) {
    // Cleared before the heading is drawn: if the heading itself moves to a new page, the previous
    // table's columns must not appear above it.
    columns_.clear();
    y_ += 40;
    Paragraph(text, SheetFont(12.5, true), 14);
    painter_.setPen(QColor(0x80, 0x80, 0x80));
    painter_.drawLine(kMargin, y_, kMargin + width_, y_);
    y_ += 20;
  }

  void Paragraph(const QString& text, const QFont& font, int after,
                 const QColor& color = QColor(0, 0, 0)) {
    painter_.setFont(font);
    // Measured at y 0 in a box of ample height, since only the wrapped height matters here; Room
    // may still move y_ to the top of another page.
    const QRect box = painter_.boundingRect(QRect(kMargin, 0, width_, 100000),
                                            Qt::TextWordWrap | Qt::AlignLeft, text);
    Room(box.height());
    painter_.setPen(color);
    painter_.drawText(QRect(kMargin, y_, width_, box.height()), Qt::TextWordWrap | Qt::AlignLeft,
                      text);
    y_ += box.height() + after;
  }

  // A label and its value, the value wrapped in the right-hand column.
  void Fact(const QString& label, const QString& value) {
    // The two shares add up to 100, so a fact fills the width. Facts are drawn after a Heading,
    // which leaves no open table to repeat.
    Cells({{label, 45}, {value, 55}}, SheetFont(10), {true, false});
  }

  // Starts a table: its column headings, repeated at the top of every page it runs onto.
  void Table(std::vector<std::pair<QString, int>> columns) {
    // The columns stay in force until the next Heading or NewPage, and Row takes its widths from
    // them.
    columns_ = std::move(columns);
    TableHeader();
  }

  void Row(const std::vector<QString>& cells) {
    std::vector<std::pair<QString, int>> laid;
    // Cells beyond the table's columns are dropped; a row with fewer cells leaves the remaining
    // columns blank.
    for (std::size_t i = 0; i < cells.size() && i < columns_.size(); ++i) {
      laid.emplace_back(cells[i], columns_[i].second);
    }
    Cells(laid, SheetFont(9), {});
  }

 private:
  // Draws the running header and the footer outside the range the body uses: the header takes 80
  // to 140 dots from the top, and the body starts at 170.
  void StartPage() {
    ++page_;
    y_ = kMargin;
    painter_.setFont(SheetFont(8));
    painter_.setPen(QColor(0x60, 0x60, 0x60));
    const QString top =
        Said(Id::SheetTitle) +
        (dryRun_ ? QStringLiteral(" \u2014 ") + Said(Id::SheetDryRunMark) : QString());
    painter_.drawText(QRect(kMargin, kMargin - 90, width_, 60), Qt::AlignLeft | Qt::AlignBottom,
                      top);
    const int footer = writer_.height() - kMargin - 60;
    painter_.drawText(QRect(kMargin, footer, width_, 60), Qt::AlignLeft | Qt::AlignTop,
                      Said(Id::SheetMadeBy, {{"version", platform::kProgramVersion}}));
    // On the counting pass pages_ is 0, so page 3 is given 3 as its total; that pass is thrown
    // away.
    painter_.drawText(QRect(kMargin, footer, width_, 60), Qt::AlignRight | Qt::AlignTop,
                      Said(Id::SheetPage, {{"page", std::to_string(page_)},
                                           {"pages", std::to_string(std::max(pages_, page_))}}));
  }

  // Must be called with a piece's full height before any of it is drawn, because a piece is moved
  // whole and not split. One that ends exactly on bottom_ still fits.
  void Room(int height) {
    if (y_ + height <= bottom_) return;
    writer_.newPage();
    StartPage();
    // TableHeader draws through Cells, which calls Room again; inHeader_ keeps that from starting
    // the headings a second time.
    if (!columns_.empty() && !inHeader_) TableHeader();
  }

  void TableHeader() {
    std::vector<std::pair<QString, int>> headings = columns_;
    inHeader_ = true;
    Cells(headings, SheetFont(9, true), std::vector<bool>(headings.size(), true));
    inHeader_ = false;
    painter_.setPen(QColor(0xA0, 0xA0, 0xA0));
    // Cells leaves 12 dots below the headings, so the rule lands right under them and the first
    // row starts 12 dots lower.
    painter_.drawLine(kMargin, y_ - kGap / 2, kMargin + width_, y_ - kGap / 2);
  }

  // One row of cells side by side, each `percent` of the width, the row as high as its tallest.
  void Cells(const std::vector<std::pair<QString, int>>& cells, const QFont& font,
             const std::vector<bool>& bold) {
    // Works in two passes: the first wraps each cell to find the tallest, the second draws them
    // all from the same y_.
    std::vector<QRect> boxes;
    int height = 0;
    int x = kMargin;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      QFont cellFont = font;
      if (i < bold.size() && bold[i]) cellFont.setBold(true);
      painter_.setFont(cellFont);
      // The gap comes out of the cell's own share: with a width of 1000 and 17 percent, the next
      // cell starts 170 further on and the text wraps within 146.
      const int w = width_ * cells[i].second / 100 - kGap;
      const QRect box = painter_.boundingRect(QRect(x, 0, w, 100000),
                                              Qt::TextWordWrap | Qt::AlignLeft, cells[i].first);
      boxes.emplace_back(x, 0, w, box.height());
      height = std::max(height, box.height());
      x += width_ * cells[i].second / 100;
    }
    // Comes before any drawing so that the row is not torn across pages. It can change the font
    // and pen and move y_, which is why they are set or read again below.
    Room(height);
    painter_.setPen(QColor(0, 0, 0));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      QFont cellFont = font;
      if (i < bold.size() && bold[i]) cellFont.setBold(true);
      painter_.setFont(cellFont);
      painter_.drawText(QRect(boxes[i].x(), y_, boxes[i].width(), height),
                        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cells[i].first);
    }
    y_ += height + kGap / 2;
  }

  QPagedPaintDevice& writer_;
  QPainter painter_;
  bool dryRun_;
  int pages_;
  // Becomes 1 in the constructor, which starts the first page.
  int page_ = 0;
  int width_ = 0;
  int bottom_ = 0;
  // Top of the next piece, in the device's dots from the top of the page.
  int y_ = 0;
  // Heading and percentage of width for each column of the open table; empty when no table is
  // open.
  std::vector<std::pair<QString, int>> columns_;
  bool inHeader_ = false;
};

QString OrNotGiven(const std::string& text) {
  return text.empty() ? Said(Id::SheetNotGiven) : Q(text);
}

// A single missing date shows as a question mark; the wording for a value not given appears only
// when both are missing. An unknown validity leaves the range without a note.
QString ValidityText(const update::UpdateResult& result) {
  const update::TableFacts& facts = result.facts;
  if (facts.validFromText.empty() && facts.validUntilText.empty()) return Said(Id::SheetNotGiven);
  QString text = Said(Id::SheetValidityRange,
                      {{"from", facts.validFromText.empty() ? "?" : facts.validFromText},
                       {"until", facts.validUntilText.empty() ? "?" : facts.validUntilText}});
  switch (result.validity) {
    case update::Validity::Valid:
      return text + QStringLiteral(" (") + Said(Id::SheetValid) + QStringLiteral(")");
    case update::Validity::Expired:
      return text + QStringLiteral(" (") + Said(Id::SheetExpired) + QStringLiteral(")");
    case update::Validity::NotYet:
      return text + QStringLiteral(" (") + Said(Id::SheetNotYet) + QStringLiteral(")");
    case update::Validity::Unknown:
      break;
  }
  return text;
}

// Digits only, whatever the locale: 12000 has no thousands separator.
QString Count(int count) { return QString::number(count); }

// The whole sheet on `writer`; returns the pages it took.
int Paint(QPagedPaintDevice& writer, const update::UpdateResult& result, int pages) {
  SheetPainter sheet(writer, result.dryRun, pages);
  const update::UpdateCounters& c = result.counters;
  sheet.Title(Said(Id::SheetTitle));

  sheet.Heading(Said(Id::SheetRunHeading));
  sheet.Fact(Said(Id::SheetWhen), Q(SheetTime(result.time)));
  sheet.Fact(Said(Id::SheetKind), Said(result.dryRun ? Id::SheetKindDryRun : Id::SheetKindUpdate));
  sheet.Fact(Said(Id::SheetDatabase), Q(result.database));
  sheet.Fact(Said(Id::SheetFile), Q(result.file));
  if (!result.backup.empty()) {
    // Utf8Path gives UTF-8, so this skips Q, which would read the bytes as Windows-1252.
    sheet.Fact(Said(Id::SheetBackup), QString::fromUtf8(update::Utf8Path(result.backup).c_str()));
  }

  sheet.Heading(Said(Id::SheetTableHeading));
  sheet.Fact(Said(Id::SheetState), OrNotGiven(result.facts.state));
  sheet.Fact(Said(Id::SheetVersion), OrNotGiven(result.facts.version));
  sheet.Fact(Said(Id::SheetKey), OrNotGiven(result.facts.key));
  sheet.Fact(Said(Id::SheetValidity), ValidityText(result));
  sheet.Fact(Said(Id::SheetSource), OrNotGiven(result.facts.source));

  sheet.Heading(Said(Id::SheetCountsHeading));
  // A dry run shows the same counters, labelled as what would have been stored or updated.
  sheet.Fact(Said(result.dryRun ? Id::SheetNcmWouldStore : Id::SheetNcmStored), Count(c.ncmStored));
  sheet.Fact(Said(Id::SheetLinesSkipped), Count(c.linesSkipped));
  sheet.Fact(Said(result.dryRun ? Id::SheetProductsWouldUpdate : Id::SheetProductsUpdated),
             Count(c.productsUpdated));
  sheet.Fact(Said(Id::SheetProductsChanged), Count(c.productsChanged));
  sheet.Fact(Said(Id::SheetWithoutNcm), Count(c.productsWithoutNcm));
  sheet.Fact(Said(Id::SheetNcmNotFound), Count(c.productsNotFound));

  // Gathered before drawing so that the heading appears only when there is something under it.
  std::vector<QString> warnings;
  for (const update::TableConcern& concern : result.concerns) {
    warnings.push_back(Said(update::ConcernText(concern, result.file)));
  }
  if (!result.facts.differing.empty()) {
    std::string columns;
    for (const auto& name : result.facts.differing) columns += (columns.empty() ? "" : ", ") + name;
    warnings.push_back(Said(Id::SheetColumnsDisagree, {{"columns", columns}}));
  }
  // A dry run leaves this warning out; its validity still shows among the table's facts above.
  if (!result.dryRun && (result.validity == update::Validity::Expired ||
                         result.validity == update::Validity::NotYet)) {
    warnings.push_back(Said(Id::SheetOutsideValidity));
  }
  if (result.endNotRecorded) warnings.push_back(Said(*result.endNotRecorded));
  if (!warnings.empty()) {
    sheet.Heading(Said(Id::SheetWarningsHeading));
    for (const QString& warning : warnings) sheet.Paragraph(warning, SheetFont(10), 12);
  }

  // The lists start on a page of their own: page one is the summary.
  sheet.NewPage();
  sheet.Heading(Said(Id::SheetProblemsHeading) + QStringLiteral(" (") +
                Count(static_cast<int>(result.problems.size())) + QStringLiteral(")"));
  if (result.problems.empty()) {
    sheet.Paragraph(Said(Id::SheetProblemsNone), SheetFont(10), 12);
  } else {
    // The shares add up to 100 (17 + 38 + 14 + 31), which lets the last column end at the right
    // margin. A change to one needs a matching change to another.
    sheet.Table({{Said(Id::SheetColumnCode), 17},
                 {Said(Id::SheetColumnDescription), 38},
                 {Said(Id::SheetColumnNcm), 14},
                 {Said(Id::SheetColumnReason), 31}});
    for (const update::ProductProblem& problem : result.problems) {
      std::string reason = problem.reason == update::ProductProblem::Reason::NoNcm
                               ? update::kNoNcmText
                               : update::kNotInFileText;
      // The added words are plain ASCII, so they can join the Windows-1252 reason before Q
      // converts the whole.
      if (!problem.tableHas.empty()) reason += " (a tabela tem " + problem.tableHas + ")";
      sheet.Row({Q(problem.codigo), Q(problem.descricao), Q(problem.ncm), Q(reason)});
    }
  }
  // This number is the length of the list drawn below, while the summary page prints
  // counters.linesSkipped.
  sheet.Heading(Said(Id::SheetLinesSkipped) + QStringLiteral(" (") +
                Count(static_cast<int>(result.skippedLines.size())) + QStringLiteral(")"));
  if (result.skippedLines.empty()) {
    sheet.Paragraph(Said(Id::SheetSkippedNone), SheetFont(10), 12);
  } else {
    sheet.Table({{Said(Id::SheetColumnLine), 10},
                 {Said(Id::SheetColumnNcm), 16},
                 {Said(Id::SheetColumnReason), 74}});
    for (const update::SkippedLine& skipped : result.skippedLines) {
      sheet.Row({Count(skipped.line), Q(skipped.code), Q(update::SkippedReasonText(skipped))});
    }
  }
  return sheet.Pages();
}

// One pass of the sheet into a PDF held in memory.
QByteArray Render(const update::UpdateResult& result, int pages, int& used) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    // The writer lives in its own block so that it is finished with the buffer before the buffer
    // is closed and the bytes are returned.
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // With no margins of its own the writer reports the whole sheet as its width and height, and
    // SheetPainter applies kMargin. The page settings must come before Paint, which reads those
    // sizes at once.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(kResolution);
    writer.setCreator(QStringLiteral("Pelmarin ") + QString::fromLatin1(platform::kProgramVersion));
    writer.setTitle(
        Said(Id::SheetTitle) +
        (result.dryRun ? QStringLiteral(" \u2014 ") + Said(Id::SheetDryRunMark) : QString()));
    used = Paint(writer, result, pages);
  }
  buffer.close();
  return bytes;
}

}  // namespace

std::string SummarySheetPdf(const update::UpdateResult& result) {
  // The footers name the page count, known once the sheet has been laid out.
  int pages = 0;
  Render(result, 0, pages);
  int again = 0;
  // Pages break at the same places as in the first pass, because the count enters only the footers
  // and they do not move y_.
  const QByteArray bytes = Render(result, pages, again);
  // The size is passed because a PDF may hold NUL bytes.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Margins and gaps are counted in these dots while fonts are in points, so a device for
// PrintSummarySheet needs this resolution to keep the proportions.
int SheetResolution() { return kResolution; }

// The count comes from an A4 page at kResolution and matches the device only if its page has the
// same width and height.
void PrintSummarySheet(QPagedPaintDevice& device, const update::UpdateResult& result) {
  int pages = 0;
  Render(result, 0, pages);
  Paint(device, result, pages);
}

namespace {
// Qt keeps the arguments for the application's whole life.
int headlessArgc = 3;
// Writable arrays, since Qt takes argv as char** and may remove the options it recognises from the
// list.
char headlessProgram[] = "pelmarin-cli";
char headlessPlatformOption[] = "-platform";
#ifdef _WIN32
// Windows' own platform shows nothing unless asked and paints with the system's fonts; its
// offscreen platform would look for fonts in a folder of Qt's that the package does not hold.
char headlessPlatform[] = "windows";
#else
// Needs no display server, so the sheet can be made in a session without one.
char headlessPlatform[] = "offscreen";
#endif
char* headlessArgv[] = {headlessProgram, headlessPlatformOption, headlessPlatform, nullptr};

// Qt's own notes (a runtime folder it does without, a font it replaces) are not the operator's:
// the sheet's failures reach the caller through its bytes.
void QuietQt(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
  // What makes Qt give up (no platform plugin to be had) is said before the program ends.
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    // Debug, information and warning messages do not reach this line and are dropped.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
  if (type == QtFatalMsg) std::abort();
}
}  // namespace

HeadlessGui::HeadlessGui() {
  // An application that already exists is left alone; application_ then stays empty, which tells
  // the destructor to undo nothing.
  if (QCoreApplication::instance() != nullptr) return;
  // Installed before the application is built so that messages from its start-up pass through
  // QuietQt too.
  previousHandler_ = qInstallMessageHandler(QuietQt);
  application_ = std::make_unique<QGuiApplication>(headlessArgc, headlessArgv);
}

HeadlessGui::~HeadlessGui() {
  if (!application_) return;
  // Undoes the constructor in reverse: the application goes while QuietQt is still in place, and
  // then the earlier handler returns.
  application_.reset();
  qInstallMessageHandler(previousHandler_);
}

std::string SheetTime(const std::string& time) { return update::DayFirstTime(time); }

}  // namespace sheet
