#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibpt/lines.h"
#include "ibpt/reader.h"
#include "platform/disk_space.h"
#include "update/lists.h"
#include "update/packed_rows.h"
#include "update/product_order.h"
#include "update/product_problems.h"
#include "update/refill_room.h"
#include "update/table_facts.h"
#include "update/table_guard.h"
#include "update/undo_backup.h"

namespace tables {
class TTable;
}

// The tax-rate update: rebuilds the NCM table from an IBPT file and copies the four percentages
// into every product. The window and the command line own the table components, the lists and
// the file field's text; this class works on them and keeps nothing between updates but its
// counters.
namespace update {

// What one update did (or, for a dry run, would do), for the summaries. Nothing in the update
// depends on it.
struct UpdateCounters {
  int ncmStored = 0;           // NCM records stored
  int linesSkipped = 0;        // file lines after the header that stored nothing
  int linesMixingMarks = 0;    // of those, lines whose percentages mix "." and ","
  int productsUpdated = 0;     // "OK - NCM" lines
  int productsChanged = 0;     // of those, products whose four values were not already the new ones
  int productsWithoutNcm = 0;  // "NCM NÃO PREENCHIDO" lines
  int productsNotFound = 0;    // "não atualizado" lines
  bool operator==(const UpdateCounters&) const = default;
};

// A line of the IBPT file that stored nothing in the NCM table.
struct SkippedLine {
  using Reason = ibpt::SkipReason;
  int line = 0;      // in the file, its header being line 1
  std::string code;  // trimmed (Windows-1252)
  Reason reason = Reason::NoCode;
  // Duplicate: the line of the first; NotANumber and OutOfRange: the column's header name and
  // the text, as `estadual "4,1x"`; MixedDecimalMarks: each column holding a mark, as
  // `nacionalfederal "1.5", estadual "4,1"`; Refused: the table's message.
  std::string detail;
  bool operator==(const SkippedLine&) const = default;
};

struct SkippedLineTexts {
  static constexpr std::size_t kTexts = 2;
  struct Rest {
    int line;
    SkippedLine::Reason reason;
  };
  static std::array<std::string_view, kTexts> Texts(const SkippedLine& row) {
    return {row.code, row.detail};
  }
  static Rest RestOf(const SkippedLine& row) { return {row.line, row.reason}; }
  static SkippedLine Make(const std::array<std::string_view, kTexts>& texts, const Rest& rest) {
    return {rest.line, std::string(texts[0]), rest.reason, std::string(texts[1])};
  }
};

// A file of 200,000 lines may skip every one: Add({code, detail}, {line, reason}).
using SkippedLines = PackedRows<SkippedLine, SkippedLineTexts>;

// A product whose four percentages the update changes: the values it holds, and those it gets.
struct ProductChange {
  std::string codigo;  // trimmed (Windows-1252)
  std::string descricao;
  Rates before;  // nullopt = without value
  std::array<double, 4> after{};
};

// One update as the operator asks for it.
struct UpdateRequest {
  // The database location as the table components take it (Windows-1252); when empty, the
  // location the table components were already given.
  std::optional<std::string> database;
  // The IBPT file as the file field holds it once its double quotes are gone.
  std::filesystem::path fileName;
  // Receives the undo backup of every update: the database's history (history_place.h).
  std::filesystem::path backupRoot;
  // Every folder whose runs make up the database's history (HistoryPlace::roots), read for the
  // guards and for whether the tables are settled; `backupRoot` alone when empty.
  std::vector<std::filesystem::path> historyRoots;
  // Reads the file and both tables and works out what would change, changing nothing: no table
  // is opened for writing, no sole use is taken, no backup is written. The log list gets one line
  // per product that would change (DryRunLine), the changes come back in the result, and no final
  // message is shown.
  bool dryRun = false;
  // The language of the dry run's lines: the window's is Portuguese, as its log lines are; the
  // command line's follows the operator's locale.
  messages::Language dryRunLanguage = messages::Language::Portuguese;
  // Use a table outside its validity without asking.
  bool acceptOutsideValidity = false;
  // The operator says the retail system is closed on every workstation: lock files of it that
  // nothing here can tell in use from stale do not stop the update (retail_refusal.h).
  bool retailSystemClosed = false;
  // Use a table of another state, or an older version, than the database's last update applied,
  // without asking.
  bool acceptOtherState = false;
  bool acceptOlderVersion = false;
  // The day the validity is judged on; the local date when not given.
  std::optional<std::chrono::year_month_day> today;
};

// What one update did, as the summaries show it.
struct UpdateResult {
  // The run itself: when it began (local time, "YYYY-MM-DD HH:MM:SS"), the database as the table
  // components were given it and the IBPT file's full path (Windows-1252), whether a dry run.
  std::string time;
  std::string database;
  std::string file;
  bool dryRun = false;
  UpdateCounters counters;
  TableFacts facts;
  Validity validity = Validity::Unknown;
  std::filesystem::path backup;        // the undo backup written; empty for a dry run
  ProductProblems problems;            // every product left without new rates, in walk order
  std::vector<ProductChange> changes;  // dry run only: every product that would change
  SkippedLines skippedLines;           // every file line that stored nothing, in file order
  // The table against the last one applied: a dry run's, what would be asked; an update's, what
  // was accepted.
  std::vector<TableConcern> concerns;
  // Said when the update's end could not be recorded beside its backup; nothing when it was.
  std::optional<messages::Message> endNotRecorded;
  // The NCM table already held, byte for byte and in its order, every record the refill would
  // have stored: it was neither emptied nor written (its counters and skipped lines are those the
  // refill would have given).
  bool ncmUnchanged = false;
  // Nothing was written to either table: the NCM table was unchanged and every product already
  // held its rates.
  bool nothingWritten = false;
};

// How far an update has come. It alone decides what a failure puts back and what the window's
// status line says of the stop; the texts of the failures name the tables' states themselves.
enum class UpdateProgress {
  NothingChanged,  // both tables as they were (a refusal, a question declined, a dry run)
  NcmEmptied,      // CADNCM's emptying has begun: part of it, or of its refill, may stand
  NcmPutBack,      // a failed emptying or refill was undone from the backup: CADNCM holds its old
                   // records, not its old bytes, and no product was touched
  NcmRefilled,     // CADNCM holds the new table (or held it already and was left alone)
  ProductsBegun,   // the product walk has begun: products may hold their new rates
  Done,            // every product handled and the end recorded
};

// What the update may ask the operator before it changes anything.
class UpdateQuestions {
 public:
  virtual ~UpdateQuestions() = default;
  // Today lies outside the table's validity (`validity` is NotYet or Expired): true uses the
  // table all the same. Without an answerer, or on false, the update stops with
  // OutsideValidityError and nothing changed.
  virtual bool UseTableOutsideValidity(const TableFacts& facts, Validity validity,
                                       std::chrono::year_month_day today) = 0;
  // The table is of another state, or an older version, than the database's last update applied:
  // true uses it all the same. Without an answerer, or on false, the update stops with
  // OtherStateError or OlderVersionError and nothing changed.
  virtual bool UseTableUnlikeLast(const TableConcern& /*concern*/) { return false; }
  // The file has been read and checked and nothing has changed yet: which table it is, so that
  // the operator sees it while the update runs. Called before the validity question (the retail
  // system's may come before it).
  virtual void TableRead(const TableFacts& /*facts*/, Validity /*validity*/) {}
  // The undo backup is on the disk and nothing has changed yet: where it is, so that the operator
  // knows it before the first change.
  virtual void BackupWritten(const std::filesystem::path& /*folder*/) {}
  // Asked before the NCM table is emptied and before each product: true stops the update there,
  // cleanly (with UpdateInterruptedError), every change made before it written whole. Asked from
  // the update's own thread; an answerer may read a flag a signal handler sets.
  virtual bool StopRequested() { return false; }
  // The database folder holds the retail system's lock files and nothing here can tell whether
  // they are in use or left from a crash: true when the operator says the retail system is closed
  // on every workstation. Unanswered, or false, the update stops with RetailSystemRunningError and
  // nothing changed.
  virtual bool RetailSystemClosedEverywhere(const std::filesystem::path& /*folder*/,
                                            const std::string& /*lockFiles*/) {
    return false;
  }
  // The database folder's file locks stay on this computer (retail_refusal.h), as `locks` says:
  // true when the operator says the retail system is closed on every workstation and no other
  // copy of this program is running, which answers the lock files' question too. Unanswered, or
  // false, the update stops with RetailSystemMayRunError and nothing changed.
  virtual bool ClosedEverywhereThoughLocksStayLocal(const messages::Message& /*locks*/) {
    return false;
  }
};

class TaxUpdate {
 public:
  // Works on the caller's table components, which stay the caller's: the window keeps them
  // between updates. The lists and the message box are the window's or their stand-ins.
  TaxUpdate(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1, LogList& lb2,
            MessageSink& messages);

  ~TaxUpdate();

  // The whole update, as the run trigger starts it: ImportIbptFile, then UpdateProductTaxes,
  // for `request` (SetRequest). Failures leave as exceptions, as from the two steps, with the
  // product table closed so that the writers it kept out may write again.
  UpdateResult Run(const UpdateRequest& request, UpdateQuestions* questions = nullptr);

  // The request the next ImportIbptFile and UpdateProductTaxes work for, in force until the next
  // one; `questions` may be null (nobody to ask). Before any, the file is "" and the backups go
  // to the current folder. The database, when the request names one, is given to both table
  // components here (a dry run leaves them alone).
  void SetRequest(const UpdateRequest& request, UpdateQuestions* questions = nullptr);

  // Empties and refills the NCM table from the file named by the file field; opens the product
  // table in the order of idxCadproDescricao. Before the NCM table is touched, everything the
  // update needs is made sure of: the file reads whole and holds at least one line the NCM table
  // would take, the retail system is not using the database (retail_refusal.h), the product
  // table opens in that order, with every other program kept from writing it until the last
  // product, and can be written, today lies within the table's validity (or the operator accepts
  // it), the NCM table is ours alone and can be written,
  // the undo backup of what the update replaces is on the disk, and the database's disk has the
  // room to refill the NCM table and to put it back should the refill fail (refused with
  // NoRoomError otherwise), that room held (SecureRoom). Any failure up to there
  // leaves both tables as they were. Afterwards only a failure of a line's own values skips that
  // line; a failure of the table stops the update.
  // A dry run fills a scratch NCM table of the same layout in a temporary folder instead, and
  // opens the product table for reading only through a component of its own.
  void ImportIbptFile();

  // Copies the percentages into every product, one log line each; closes the product table and
  // shows "Processo Encerrado !!". A dry run only works out the changes.
  void UpdateProductTaxes();

  const UpdateCounters& Counters() const { return result_.counters; }
  // The undo backup the last ImportIbptFile wrote; empty before one was written.
  const std::filesystem::path& LastBackup() const { return result_.backup; }
  // Everything the last run found so far: facts, counters, problems, changes; once Run has
  // handed its result over, only the counters and the backup.
  const UpdateResult& Result() const { return result_; }
  // How far the last run came (UpdateProgress); NothingChanged before any.
  UpdateProgress Progress() const { return progress_; }

 private:
  struct Preview;

  // The file read, checked as a tax-rate table and cut into lines; refused with nothing changed.
  ibpt::Lines LoadCheckedFile(const std::filesystem::path& fileName, std::uint64_t& size);
  // Line `index` of the file (the header being 0) cut into its code and four percentages with
  // this system's decimal separator (ibpt::SplitLine).
  ibpt::LineFields ParseIbptLine(std::size_t index) const;
  void CheckValidity(const std::filesystem::path& fileName);
  void CheckAgainstLastTable(const std::filesystem::path& fileName);
  void RecordEnd(bool changed);
  void SkipLine(int index, const std::string& code, SkippedLine::Reason reason, std::string detail);
  void OpenProductsForUpdate();
  void TakeNcmTableForRebuild();
  void WriteBackup(const std::filesystem::path& fileName, std::uint64_t fileSize);
  // The room the refill and what follows it need (refill_room.h), from the file's lines and the
  // records the backup saves; refused (NoRoomError) when the database's disk has not that and,
  // where the backup goes onto that disk too, the backup's room besides.
  RoomPlan WorkOutRoom();
  void CheckRoomForBackup(const RoomPlan& plan, std::uint64_t backupBytes);
  // Once the backup is on the disk: the room checked again and the reserve taken.
  void SecureRoom(const RoomPlan& plan);
  void PreparePreview();
  void RefillNcmTable(tables::TTable& ncm);
  // Whether refilling the NCM table, which the snapshot has just read under sole use, would store
  // exactly the records it holds (tax_update_ncm_same.cpp). On false the counters are as before.
  bool NcmRefillChangesNothing();
  // A cheap test, from the backup's records: false where the refill must change the table.
  bool NcmTableMayHoldTheFile();
  // From the NCM table's sole use to its refill's end: moves progress_ along.
  void ReplaceNcmTable(const std::filesystem::path& fileName, std::uint64_t fileSize);
  // On a failure of ReplaceNcmTable, from progress_ alone: nothing changed lets the NCM table go
  // and records the end as unchanged; an emptied one is put back (PutNcmTableBack), unless the
  // engine tells that nothing of the change was written (LeaveNcmTableAsItWas). Rethrows, or
  // throws what the put-back says.
  [[noreturn]] void StopReplacingNcmTable();
  [[noreturn]] void PutNcmTableBack(const messages::Message& failure);
  // For a refill whose one change failed before anything of it was written (the engine says so):
  // the table stands as it was, so it is only closed, and the end recorded as unchanged.
  [[noreturn]] void LeaveNcmTableAsItWas(const messages::Message& failure);
  // The dry run's walk in description order: works out and logs what would change, writing nothing.
  void PreviewProducts(tables::TTable& ncm, tables::TTable& products);
  bool StopRequested() const { return questions_ != nullptr && questions_->StopRequested(); }
  // What undoes the update whose backup the last run wrote: the window's menu entry, the command.
  messages::Message UndoSteps() const;

  tables::TTable& tbCadNCM_;
  tables::TTable& tbCadpro_;
  ProgressList& lb1_;
  LogList& lb2_;
  MessageSink& messages_;
  std::filesystem::path fileName_;
  std::filesystem::path backupRoot_;
  std::vector<std::filesystem::path> historyRoots_;
  bool dryRun_ = false;
  messages::Language dryRunLanguage_ = messages::Language::Portuguese;
  bool acceptOutsideValidity_ = false;
  bool retailSystemClosed_ = false;
  bool acceptOtherState_ = false;
  bool acceptOlderVersion_ = false;
  std::optional<std::chrono::year_month_day> today_;
  UpdateQuestions* questions_ = nullptr;
  std::optional<std::string> database_;
  std::unique_ptr<Preview> preview_;
  UpdateResult result_;
  // The file's lines from its reading to the product walk, which needs none of them; the progress
  // list only shows them.
  ibpt::Lines lines_;
  std::vector<NcmBackupRecord> savedNcm_;
  std::string savedNcmStored_;  // the same records as stored, one after another in key order
  ProductOrder productOrder_;   // the walk's order, read when the products were opened
  UpdateProgress progress_ = UpdateProgress::NothingChanged;
  // Every product's code and rates, gathered by the check of the products' one pass before
  // anything changes; the undo backup takes them.
  ProductBackupRecords savedProducts_;
  // The NCM table's records as the refill stored them (or the pass before the walk read them),
  // for the walk's searches; used only when `ncmRatesKept_` (every record of the table).
  NcmRatesByKey ncmRates_;
  bool ncmRatesKept_ = false;
  // Keeps the current record of the NCM table in ncmRates_.
  void KeepNcmRates(tables::TTable& tbCadNCM);
  void ReleaseKeptRecords();
  // Room held on the database's disk while the NCM table is refilled, for what must follow the
  // refill: the put-back should it fail, the product walk's logs when it ends.
  platform::SpaceReserve roomReserve_;
  RoomPlan roomPlan_;
};

// The request of the run trigger for the file field's text (UTF-8, every character of the name the
// operator gave): none when the text is blank (IsBlank: the trigger starts nothing), else the file
// with every double quote removed (RemoveDoubleQuotes). The window and the command line read
// their file field so.
std::optional<UpdateRequest> RequestForFileField(std::string_view utf8FieldText);

// The one entry point of an update for a caller without table components of its own (the
// command line): makes both components on request.database, runs the update and closes them
// in the order the window closes them, also when it fails (closing drops whatever a failure left
// pending).
UpdateResult RunTaxUpdate(const UpdateRequest& request, ProgressList& lb1, LogList& lb2,
                          MessageSink& messages, UpdateQuestions* questions = nullptr);

// The log line of a dry run for one product that would change: its code and description, then
// the four percentages old -> new in the order PercTotalImpostos, ...Imp, ...Est, ...Mun (labels
// Nac, Imp, Est, Mun; a field without value shows as "vazio", or "empty" in English; numbers with
// the system's decimal separator).
std::string DryRunLine(const ProductChange& change,
                       messages::Language language = messages::Language::Portuguese);

// The problem report as CSV: UTF-8 with a byte-order mark (so that spreadsheet programs read the
// accents), ";" between fields, quoted where needed, CRLF; header
// Codigo;Descricao;ClassFiscalExtenso;Motivo and one row per product, the reason worded as the
// log words it (with "(a tabela tem CODE)" where the digits alone are a code of the table). When
// lines of the file stored nothing, an empty line follows, then the header Linha;CodigoNCM;Motivo
// and one row per such line.
std::string ProblemReportCsv(const ProductProblems& problems,
                             const SkippedLines& skippedLines = {});

}  // namespace update
