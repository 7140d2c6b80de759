#pragma once

#include <QtGlobal>
#include <memory>
#include <string>

#include "update/tax_update.h"

class QGuiApplication;
class QPagedPaintDevice;

// The summary sheet of one update or dry run, for the shop's accountant: a PDF in Portuguese whose
// first page holds the run's facts (when, which database and file, which table: state, version,
// key, validity) and its counts, followed by the products left without rates with the reason, and
// the file lines that stored nothing. A dry run's sheet says "SIMULAÇÃO" on every page.
namespace sheet {

// The PDF's bytes, A4. Needs a QGuiApplication (the fonts come from its platform; the offscreen
// one does). Writes no file: the caller puts the bytes where they go, as a whole.
std::string SummarySheetPdf(const update::UpdateResult& result);

// The same sheet painted on `device` (a printer), laid out as the PDF is: the caller gives the
// device A4 pages without margins at SheetResolution() dots per inch.
void PrintSummarySheet(QPagedPaintDevice& device, const update::UpdateResult& result);
int SheetResolution();

// For a program without a window (the command line), while it lives: a QGuiApplication that
// needs no display (Qt's offscreen platform; on Windows the system's own, which opens no window),
// when the program has no Qt application yet.
class HeadlessGui {
 public:
  HeadlessGui();
  ~HeadlessGui();
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

 private:
  std::unique_ptr<QGuiApplication> application_;
  QtMessageHandler previousHandler_ = nullptr;
};

// "YYYY-MM-DD HH:MM:SS" as the sheet shows it, "DD/MM/YYYY HH:MM:SS"; other text as it is.
std::string SheetTime(const std::string& time);

}  // namespace sheet
