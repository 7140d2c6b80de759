#include "update/tax_update.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ibpt/lines.h"
#include "ibpt/reader.h"
#include "platform/decimal_separator.h"
#include "platform/local_time.h"
#include "tables/database_location.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/float_text.h"
#include "tables/scratch_table.h"
#include "tables/table.h"
#include "text/cp1252.h"
#include "update/csv_field.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/ibpt_file.h"
#include "update/lost_zeros.h"
#include "update/product_walk.h"
#include "update/retail_refusal.h"
#include "update/table_damage.h"
#include "update/table_fields.h"
#include "update/text.h"
#include "update/undo_backup.h"
#include "update/undo_folder.h"
#include "update/undo_records.h"
#include "update/undo_restore.h"
#include "update/undo_snapshot.h"
#include "update/update_report.h"

namespace update {
namespace {

// The most NCM records whose rates the walk keeps in memory instead of searching the table: four
// times the published table's codes. Each kept record takes about a hundred bytes; a file of
// hundreds of thousands of codes would otherwise hold twenty megabytes more for a job the table's
// own index does.
constexpr std::size_t kMostNcmRecordsKept = 50000;

// What the table about to be applied says each code is: the first line of each code that the
// refill would store, which is the line whose four percentages read (a code the table refuses is
// never looked up).
NcmDescriptions TableDescriptions(const ibpt::Lines& lines, char separator) {
  NcmDescriptions descriptions;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const ibpt::LineFields fields = ibpt::SplitLine(lines[i], separator);
    if (ibpt::RatesOfLine(fields, separator) != ibpt::LineRates::Usable ||
        !seen.insert(fields.code).second)
      continue;
    descriptions.Add({fields.code, ibpt::Description(lines[i])}, {});
  }
  return descriptions;
}

std::string NumberText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  const std::size_t point = text.find('.');
  if (point != std::string::npos) text[point] = platform::DecimalSeparator();
  return text;
}

messages::Message OutsideValidityText(const std::filesystem::path& fileName,
                                      const TableFacts& facts, Validity validity,
                                      std::chrono::year_month_day today) {
  const bool expired = validity == Validity::Expired;
  std::vector<messages::Fact> said{
      messages::Text("file", FullPathText(fileName)),
      messages::Text("date", DateText(expired ? *facts.validUntil : *facts.validFrom)),
      messages::Text("today", DateText(today))};
  if (facts.version.empty()) {
    said.push_back(messages::Text("version", ""));
  } else {
    said.push_back(messages::Wrapped("version", messages::Say(messages::Id::UpdateVersionInBrackets,
                                                              {{"version", facts.version}})));
  }
  return messages::Message(
      expired ? messages::Id::UpdateTableExpired : messages::Id::UpdateTableNotYetValid,
      std::move(said));
}

}  // namespace

// The scratch NCM table and the read-only product component of a dry run; the components close
// before the scratch folder goes.
struct TaxUpdate::Preview {
  std::unique_ptr<tables::ScratchTable> scratch;
  std::unique_ptr<tables::TTable> ncm;
  std::unique_ptr<tables::TTable> products;
};

TaxUpdate::TaxUpdate(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1,
                     LogList& lb2, MessageSink& messages)
    : tbCadNCM_(tbCadNCM), tbCadpro_(tbCadpro), lb1_(lb1), lb2_(lb2), messages_(messages) {}

TaxUpdate::~TaxUpdate() = default;

ibpt::LineFields TaxUpdate::ParseIbptLine(std::size_t index) const {
  return ibpt::SplitLine(lines_[index], platform::DecimalSeparator());
}

void TaxUpdate::SetRequest(const UpdateRequest& request, UpdateQuestions* questions) {
  fileName_ = request.fileName;
  backupRoot_ = request.backupRoot;
  historyRoots_ =
      request.historyRoots.empty() ? std::vector{request.backupRoot} : request.historyRoots;
  dryRun_ = request.dryRun;
  dryRunLanguage_ = request.dryRunLanguage;
  acceptOutsideValidity_ = request.acceptOutsideValidity;
  retailSystemClosed_ = request.retailSystemClosed;
  acceptOtherState_ = request.acceptOtherState;
  acceptOlderVersion_ = request.acceptOlderVersion;
  today_ = request.today;
  questions_ = questions;
  database_ = request.database;
  // A dry run leaves the caller's components alone: they may stand open from an earlier update.
  if (database_ && !dryRun_) {
    tbCadNCM_.SetDatabaseName(*database_);
    tbCadpro_.SetDatabaseName(*database_);
  }
}

UpdateResult TaxUpdate::Run(const UpdateRequest& request, UpdateQuestions* questions) {
  SetRequest(request, questions);
  try {
    ImportIbptFile();
    UpdateProductTaxes();
  } catch (...) {
    roomReserve_.Release();
    // Left open, the product table would keep the retail system from writing it until the window
    // closes.
    if (!dryRun_) {
      try {
        tbCadpro_.Close();
      } catch (const std::exception&) {
        // The first failure is the one to report; closing has let the files go all the same.
      }
    }
    throw;
  }
  roomReserve_.Release();
  ReleaseKeptRecords();
  // Handed over, not copied: with a row per product left without rates and per skipped line it is
  // the largest thing the update holds. The counters and the backup stay for their accessors.
  UpdateResult result = std::move(result_);
  result_ = UpdateResult{};
  result_.counters = result.counters;
  result_.backup = result.backup;
  return result;
}

void TaxUpdate::ReleaseKeptRecords() {
  // A window keeps its update between runs: what one run kept of the tables goes with it.
  savedProducts_ = {};
  ncmRates_ = {};
  ncmRatesKept_ = false;
}

std::optional<UpdateRequest> RequestForFileField(std::string_view utf8FieldText) {
  if (IsBlank(utf8FieldText)) return std::nullopt;
  UpdateRequest request;
  request.fileName = std::filesystem::u8path(RemoveDoubleQuotes(utf8FieldText));
  return request;
}

UpdateResult RunTaxUpdate(const UpdateRequest& request, ProgressList& lb1, LogList& lb2,
                          MessageSink& messages, UpdateQuestions* questions) {
  std::unique_ptr<tables::TTable> tbCadpro = tables::MakeCadpro();
  std::unique_ptr<tables::TTable> tbCadNCM = tables::MakeCadNCM();
  UpdateResult result;
  try {
    TaxUpdate taxUpdate(*tbCadNCM, *tbCadpro, lb1, lb2, messages);
    result = taxUpdate.Run(request, questions);
  } catch (...) {
    tbCadNCM->Close();
    tbCadpro->Close();
    throw;
  }
  tbCadNCM->Close();
  tbCadpro->Close();
  return result;
}

std::string DryRunLine(const ProductChange& change, messages::Language language) {
  const std::string noValue = messages::Message(messages::Id::UpdateDryRunNoValue).Worded(language);
  static constexpr const char* kLabels[] = {"Nac", "Imp", "Est", "Mun"};
  std::string line = change.codigo + " - " + change.descricao + ":";
  for (std::size_t i = 0; i < 4; ++i) {
    line += i == 0 ? " " : "; ";
    line += kLabels[i];
    line += ' ';
    line += change.before[i] ? NumberText(*change.before[i]) : noValue;
    line += " -> ";
    line += NumberText(change.after[i]);
  }
  return line;
}

std::string ProblemReportCsv(const ProductProblems& problems, const SkippedLines& skippedLines) {
  std::string out =
      "\xEF\xBB\xBF"
      "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n";
  for (const ProductProblem& problem : problems) {
    AppendCsvField(out, text::Cp1252ToUtf8(problem.codigo));
    out += ';';
    AppendCsvField(out, text::Cp1252ToUtf8(problem.descricao));
    out += ';';
    AppendCsvField(out, text::Cp1252ToUtf8(problem.ncm));
    out += ';';
    std::string reason =
        problem.reason == ProductProblem::Reason::NoNcm ? kNoNcmText : kNotInFileText;
    if (!problem.tableHas.empty()) reason += " (a tabela tem " + problem.tableHas + ")";
    AppendCsvField(out, text::Cp1252ToUtf8(reason));
    out += "\r\n";
  }
  if (skippedLines.empty()) return out;
  out += "\r\nLinha;CodigoNCM;Motivo\r\n";
  for (const SkippedLine& skipped : skippedLines) {
    out += std::to_string(skipped.line);
    out += ';';
    AppendCsvField(out, text::Cp1252ToUtf8(skipped.code));
    out += ';';
    AppendCsvField(out, text::Cp1252ToUtf8(SkippedReasonText(skipped)));
    out += "\r\n";
  }
  return out;
}

ibpt::Lines TaxUpdate::LoadCheckedFile(const std::filesystem::path& fileName, std::uint64_t& size) {
  std::string bytes = ReadWholeFile(fileName);
  size = bytes.size();
  // A NUL would end the text there, and the update would go on with a table cut short; a text
  // table never holds one.
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) {
    const std::string_view before(bytes.data(), nul);
    const bool lineBegins = before.empty() || before.back() == '\r' || before.back() == '\n';
    const std::size_t line = ibpt::CountLines(before) + (lineBegins ? 1 : 0);
    throw NotIbptTableError(
        messages::Say(messages::Id::UpdateNulByte,
                      {{"file", FullPathText(fileName)}, {"line", std::to_string(line)}}));
  }
  const std::size_t lineCount = ibpt::CountLines(bytes);
  if (lineCount > kMostIbptLines + 1) {
    throw NotIbptTableError(messages::Say(messages::Id::UpdateTooManyLines,
                                          {{"file", FullPathText(fileName)},
                                           {"lines", std::to_string(lineCount - 1)},
                                           {"most", std::to_string(kMostIbptLines)}}));
  }
  ibpt::Lines lines(std::move(bytes));
  const ibpt::FileRates rates = ibpt::RatesOfFile(lines, platform::DecimalSeparator());
  if (rates != ibpt::FileRates::Usable) {
    if (rates == ibpt::FileRates::OnlyOutOfRange) {
      throw NotIbptTableError(messages::Say(messages::Id::UpdateRatesOutOfRange,
                                            {{"file", FullPathText(fileName)},
                                             {"lowest", std::to_string(ibpt::kLowestRate)},
                                             {"highest", std::to_string(ibpt::kHighestRate)}}));
    }
    throw NotIbptTableError(
        messages::Say(messages::Id::UpdateNotIbptTable, {{"file", FullPathText(fileName)}}));
  }
  // Stored as they stand, such codes would leave every product of chapters 01 to 09 without rates
  // and say nothing but "não localizado".
  if (const std::optional<LostLeadingZeros> lost = FindLostLeadingZeros(lines)) {
    throw LeadingZerosLostError(
        messages::Say(messages::Id::UpdateLeadingZerosLost, {{"file", FullPathText(fileName)},
                                                             {"codes", std::to_string(lost->codes)},
                                                             {"example", lost->example}}));
  }
  return lines;
}

void TaxUpdate::CheckValidity(const std::filesystem::path& fileName) {
  const std::chrono::year_month_day today = today_.value_or(platform::LocalToday());
  result_.validity = ValidityOn(result_.facts, today);
  if (questions_ != nullptr) questions_->TableRead(result_.facts, result_.validity);
  if (result_.validity != Validity::NotYet && result_.validity != Validity::Expired) return;
  if (acceptOutsideValidity_) return;
  if (questions_ != nullptr &&
      questions_->UseTableOutsideValidity(result_.facts, result_.validity, today)) {
    return;
  }
  throw OutsideValidityError(OutsideValidityText(fileName, result_.facts, result_.validity, today));
}

void TaxUpdate::PreparePreview() {
  const std::string database = database_.value_or(tbCadpro_.DatabaseName());
  auto preview = std::make_unique<Preview>();
  preview->products = tables::MakeCadpro();
  preview->products->SetDatabaseName(database);
  preview->products->SetReadOnly(true);
  preview->products->SetIndexName(kProductIndex);
  preview->products->Open();

  // The scratch table has the shop's NCM layout, so that the dry run stores, refuses and finds
  // exactly what the update would.
  preview->scratch = std::make_unique<tables::ScratchTable>(database, "CADNCM.DB");
  preview->ncm = tables::MakeCadNCM();
  preview->ncm->SetDatabaseName(preview->scratch->DatabaseName());
  preview->ncm->SetIndexName(kPrimaryIndex);
  preview->ncm->Open();
  preview_ = std::move(preview);
}

void TaxUpdate::OpenProductsForUpdate() {
  RefuseUnderRetailSystem(
      tables::ResolveDatabaseFolder(tbCadpro_.DatabaseName(), tbCadpro_.TableName(),
                                    tables::DefaultAliasFiles()),
      retailSystemClosed_,
      [this](const tables::RetailSystemSigns& signs) {
        return questions_ != nullptr &&
               questions_->RetailSystemClosedEverywhere(signs.lockFiles.front().path.parent_path(),
                                                        signs.Names());
      },
      [this](const messages::Message& locks) {
        return questions_ != nullptr && questions_->ClosedEverywhereThoughLocksStayLocal(locks);
      });
  // Opened in stored order: the block chain is checked by the integrity check's pass, which reads
  // every block before anything changes, and which also reads the walk's order from the
  // description index.
  tbCadpro_.SetIndexName(kPrimaryIndex);
  tbCadpro_.SetChainCheckedByFirstPass(true);
  OpenKeepingWritersOut(tbCadpro_);
  // Read-only, or marked for a rebuild, is no error when opening, only at the first product; by
  // then the NCM table would be gone.
  tbCadpro_.CheckWritable();
}

void TaxUpdate::TakeNcmTableForRebuild() {
  tbCadNCM_.Close();
  tbCadNCM_.SetExclusive(true);
  // Its integrity check reads every block next, and checks its block chain so.
  tbCadNCM_.SetChainCheckedByFirstPass(true);
  try {
    tbCadNCM_.Open();
  } catch (const tables::DamagedError& e) {
    ThrowDamagedTable(tbCadNCM_, ChangeKind::Update, {e.what()});
  }
  tbCadNCM_.CheckWritable();
  // Checked under sole use, through this open: what the check passes is what the backup saves
  // and the emptying drops. Its one pass gives the backup every record, and keeps every record's
  // rates by its key for the walk, should the refill turn out to change nothing.
  ncmRates_.clear();
  ncmRatesKept_ = false;
  const std::function<void()> gather = GatherNcmRecords(
      tbCadNCM_, savedNcm_, [this] { lb1_.StillWorking(); }, &savedNcmStored_);
  const bool keepRates = tbCadNCM_.RecordCount() <= static_cast<std::int64_t>(kMostNcmRecordsKept);
  RefuseDamagedOpenTable(tbCadNCM_, ChangeKind::Update, [this, &gather, keepRates] {
    gather();
    if (keepRates) KeepNcmRates(tbCadNCM_);
  });
}

void TaxUpdate::WriteBackup(const std::filesystem::path& fileName, std::uint64_t fileSize) {
  // The NCM table is ours alone from here until it is emptied: what is saved is what goes. Both
  // tables' records come from their integrity checks' passes.
  UndoBackup backup;
  backup.ncm = savedNcm_;
  backup.products = std::move(savedProducts_);
  savedProducts_ = {};
  backup.manifest.database = tbCadNCM_.DatabaseName();
  backup.manifest.ibptFile = FullPathText(fileName);
  backup.manifest.ibptSize = fileSize;
  DescribeBackup(backup.manifest, historyRoots_, result_.facts);
  // savedNcm_ is kept to put the NCM table back at once should its refill fail. Worked out before
  // the descriptions are made, so that the two lists of the file's codes are never held at once.
  roomPlan_ = WorkOutRoom();
  backup.descriptions = TableDescriptions(lines_, platform::DecimalSeparator());
  result_.backup = WriteUndoBackup(backupRoot_, std::move(backup), [this](std::uint64_t bytes) {
    CheckRoomForBackup(roomPlan_, bytes);
  });
  if (questions_ != nullptr) questions_->BackupWritten(result_.backup);
}

messages::Message TaxUpdate::UndoSteps() const {
  return messages::Say(messages::Id::UpdateUndoSteps,
                       {{"backup", Utf8Path(result_.backup.filename())}});
}

void TaxUpdate::ImportIbptFile() {
  result_ = UpdateResult{};
  result_.time = LocalTimeText(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  result_.database = database_.value_or(tbCadNCM_.DatabaseName());
  result_.file = FullPathText(fileName_);
  result_.dryRun = dryRun_;
  progress_ = UpdateProgress::NothingChanged;
  preview_.reset();

  // Everything that can fail without a change is done before the NCM table is emptied: once it
  // is, the shop has no rates until the refill ends.
  const std::filesystem::path fileName = fileName_;
  std::uint64_t fileSize = 0;
  lines_ = LoadCheckedFile(fileName, fileSize);
  result_.facts = ReadTableFacts(lines_, PathText(fileName));
  // The products are kept from other writers from here to the last of them, and checked whole
  // before anything changes: a walk that meets damage part-way leaves the shop between two states.
  if (!dryRun_) {
    try {
      OpenProductsForUpdate();
    } catch (const tables::DamagedError& e) {
      ThrowDamagedTable(tbCadpro_, ChangeKind::Update, {e.what()});
    }
    // Through the open that keeps the other writers out until the last product: the check's one
    // pass, in large reads, also gathers what the undo backup saves of every product.
    RefuseDamagedOpenTable(
        tbCadpro_, ChangeKind::Update,
        GatherProductRecords(tbCadpro_, savedProducts_, [this] { lb1_.StillWorking(); }),
        kProductIndex, GatherProductOrder(productOrder_));
    // The check gives the order only from an index it walks whole; one it leaves (not
    // maintained, and behind the table) is read now, which refuses it as an index that cannot
    // lead to every product.
    if (static_cast<std::int64_t>(productOrder_.entries) != tbCadpro_.RecordCount()) {
      try {
        productOrder_ = ReadProductOrder(tbCadpro_);
      } catch (const tables::DamagedError& e) {
        ThrowDamagedTable(tbCadpro_, ChangeKind::Update, {e.what()});
      }
    }
  }
  CheckValidity(fileName);
  CheckAgainstLastTable(fileName);
  try {
    lb1_.ShowLines(lines_.All());
  } catch (const std::bad_alloc&) {
    throw ListInsertError(messages::Message(messages::Id::UpdateUnableToInsertLine));
  } catch (const std::length_error&) {
    throw ListInsertError(messages::Message(messages::Id::UpdateUnableToInsertLine));
  }

  if (dryRun_) {
    PreparePreview();
    RefillNcmTable(*preview_->ncm);
    return;
  }

  // Checked once taken for sole use (TakeNcmTableForRebuild). Its records go into the undo
  // backup, which a damaged table would give wrong.
  try {
    ReplaceNcmTable(fileName, fileSize);
  } catch (...) {
    StopReplacingNcmTable();
  }
  // The product walk's logs take what was held.
  roomReserve_.Release();
}

void TaxUpdate::ReplaceNcmTable(const std::filesystem::path& fileName, std::uint64_t fileSize) {
  TakeNcmTableForRebuild();
  WriteBackup(fileName, fileSize);
  // Still ours alone: what was read for the backup is what the table holds.
  const bool ncmUnchanged = NcmRefillChangesNothing();
  // Counted once the backup is on the disk, which may be the database's own.
  SecureRoom(roomPlan_);

  // Sole use ends with the backup's reading; the table is opened shared again below, so that the
  // other workstations read it while it is refilled.
  tbCadNCM_.Close();
  if (StopRequested()) {
    throw UpdateInterruptedError(messages::Message(messages::Id::UpdateStoppedBeforeChange));
  }
  tbCadNCM_.SetExclusive(false);
  if (ncmUnchanged) {
    result_.ncmUnchanged = true;
    tbCadNCM_.SetIndexName(kPrimaryIndex);
    // Opened shared again while the products are walked. The walk searches the records the
    // check's pass kept under sole use, unless the table counts others now (stored meanwhile by
    // another workstation): then one pass over its blocks in large reads checks its chain and
    // keeps its records as they stand.
    tbCadNCM_.SetChainCheckedByFirstPass(true);
    tbCadNCM_.Open();
    ncmRatesKept_ = static_cast<std::int64_t>(ncmRates_.size()) == tbCadNCM_.RecordCount() &&
                    ncmRates_.size() == savedNcm_.size();
    if (!ncmRatesKept_) {
      // The pass checks the chain whether or not a table this large is kept.
      const bool keep = tbCadNCM_.RecordCount() <= static_cast<std::int64_t>(kMostNcmRecordsKept);
      tables::TTable::BatchScope pass(tbCadNCM_);
      ncmRates_ = {};
      for (tbCadNCM_.First(); !tbCadNCM_.Eof(); tbCadNCM_.Next()) {
        if (keep) KeepNcmRates(tbCadNCM_);
      }
      ncmRatesKept_ = keep;
    }
    progress_ = UpdateProgress::NcmRefilled;
    return;
  }
  // The emptying and the refill are one change: kept in memory until the last line is stored,
  // then written under one log. A program that reads the files without knowing our log (the
  // retail system's own engine) finds the old table until that write-back and the new one after
  // it, never an empty or half-filled one; a failure before it leaves the old table on the disk.
  // Opened shared, so that the other workstations read the old table meanwhile; the backup's pass
  // has just read every record of it under sole use, so its chain is not read again.
  tbCadNCM_.SetIndexName(kPrimaryIndex);
  tbCadNCM_.SetChainCheckedByFirstPass(true);
  tbCadNCM_.Open();
  {
    tables::TTable::ChangeScope change(tbCadNCM_);
    tbCadNCM_.EmptyOpenTable();
    // Whatever comes, until the old table is known to stand: the change either never reaches the
    // disk or does under its log, which the put-back completes before it refills the table.
    progress_ = UpdateProgress::NcmEmptied;
    RefillNcmTable(tbCadNCM_);
  }
  progress_ = UpdateProgress::NcmRefilled;
}

void TaxUpdate::StopReplacingNcmTable() {
  switch (progress_) {
    case UpdateProgress::NcmEmptied:
      try {
        throw;
      } catch (const std::exception& e) {
        // The engine tells for certain whether the change began to be written: where it did not,
        // the disk holds the old table byte for byte, and refilling it would only rewrite it.
        if (!tbCadNCM_.ChangeWriteBegan()) LeaveNcmTableAsItWas(messages::MessageOf(e));
        PutNcmTableBack(messages::MessageOf(e));
      }
      break;
    case UpdateProgress::NothingChanged:
      // Held for sole use, the table would keep every other workstation out until the window
      // closes.
      roomReserve_.Release();
      tbCadNCM_.Close();
      tbCadNCM_.SetExclusive(false);
      RecordEnd(false);
      throw;
    case UpdateProgress::NcmPutBack:
    case UpdateProgress::NcmRefilled:
    case UpdateProgress::ProductsBegun:
    case UpdateProgress::Done:
      break;
  }
  throw;
}

void TaxUpdate::LeaveNcmTableAsItWas(const messages::Message& failure) {
  roomReserve_.Release();
  try {
    // The change ended without being written: closing drops what it held in memory.
    tbCadNCM_.Close();
  } catch (const std::exception&) {
  }
  tbCadNCM_.SetExclusive(false);
  progress_ = UpdateProgress::NothingChanged;
  RecordEnd(false);
  throw NcmRebuildError(messages::Message(messages::Id::UpdateNcmLeftAsItWas,
                                          {messages::Wrapped("failure", failure)}));
}

void TaxUpdate::PutNcmTableBack(const messages::Message& failure) {
  // The products are not touched yet: with the NCM table as it was, the update has changed
  // nothing, and the shop keeps its rates. Emptying the table again frees what the failed refill
  // took, and the room held for this is given back first.
  roomReserve_.Release();
  const std::string backupFolder = PathText(result_.backup);
  try {
    tbCadNCM_.Close();
  } catch (const std::exception&) {
    // What the failed refill still held in memory is dropped; the table is refilled below.
  }
  tbCadNCM_.SetExclusive(false);
  std::string rebuiltBecause;
  try {
    RefillNcmFromBackup(tbCadNCM_, savedNcm_, lb1_, rebuiltBecause);
  } catch (const std::exception& again) {
    try {
      tbCadNCM_.Close();
    } catch (const std::exception&) {
    }
    // Put back as one change, the table is whole either way; rebuilt files are refilled in slices.
    throw NcmRebuildError(messages::Message(
        rebuiltBecause.empty() ? messages::Id::UpdateNcmPutBackFailedWhole
                               : messages::Id::UpdateNcmPutBackFailed,
        {messages::Wrapped("failure", failure),
         messages::Number("records", static_cast<long long>(savedNcm_.size())),
         messages::Wrapped("again", messages::MessageOf(again)),
         messages::Text("backup", backupFolder), messages::Wrapped("undo", UndoSteps())}));
  }
  progress_ = UpdateProgress::NcmPutBack;
  RecordEnd(false);
  throw NcmRebuildError(
      messages::Message(messages::Id::UpdateNcmPutBack, {messages::Wrapped("failure", failure)}));
}

void TaxUpdate::KeepNcmRates(tables::TTable& tbCadNCM) {
  std::array<double, 4> rates{};
  for (std::size_t i = 0; i < rates.size(); ++i) {
    rates[i] = tbCadNCM.FieldByName(kNcmRates[i]).AsFloat();
  }
  ncmRates_.insert_or_assign(tbCadNCM.CurrentKeyBytes(), rates);
}

void TaxUpdate::RefillNcmTable(tables::TTable& tbCadNCM) {
  tables::TField* const fields[] = {
      &tbCadNCM.FieldByName("CodigoNCM"), &tbCadNCM.FieldByName("PercAproxTrib"),
      &tbCadNCM.FieldByName("PercAproxTribImp"), &tbCadNCM.FieldByName("PercAproxTribEst"),
      &tbCadNCM.FieldByName("PercAproxTribMun")};

  const int count = static_cast<int>(lines_.size());
  std::string code;
  std::array<std::string, 4> rates;
  // The file line each stored code came from, for the report of the lines that repeat it.
  std::unordered_map<std::string, int> firstLines;
  firstLines.reserve(static_cast<std::size_t>(std::max(count, 0)));
  // The line's record offered to the table, the fast way and the careful way alike: stored, or
  // refused with nothing stored and nothing pending.
  const auto store = [&] {
    const std::string values[] = {Trim(code), Trim(rates[0]), Trim(rates[1]), Trim(rates[2]),
                                  Trim(rates[3])};
    const tables::FieldText texts[] = {{fields[0], values[0]},
                                       {fields[1], values[1]},
                                       {fields[2], values[2]},
                                       {fields[3], values[3]},
                                       {fields[4], values[4]}};
    return tbCadNCM.InsertRecord(texts);
  };
  const char separator = platform::DecimalSeparator();
  bool searched = false;  // a search in the table has worked
  // The update's refill keeps each record it stores, as stored, for the walk's searches: the
  // table is not read back right after it was written. A store that does not leave its record
  // current, or a table that ends holding other records too (stored by another workstation
  // meanwhile), leaves the walk to search the table.
  // (A refill into a scratch table, to compare or for a dry run, leaves what was kept alone.)
  bool keeping = &tbCadNCM == &tbCadNCM_;
  if (keeping) {
    ncmRates_.clear();
    ncmRatesKept_ = false;
  }
  const auto keep = [&] {
    if (!keeping) return;
    if (ncmRates_.size() >= kMostNcmRecordsKept) {
      keeping = false;
      ncmRates_ = {};
      return;
    }
    try {
      if (tbCadNCM.CurrentKeyBytes() == tbCadNCM.KeyBytes(Trim(code))) {
        KeepNcmRates(tbCadNCM);
        return;
      }
    } catch (const std::exception&) {
      // Whatever keeps the record from being kept, the table holds it: the walk searches there.
    }
    keeping = false;
    ncmRates_.clear();
  };
  // Thousands of searches and stores in a row: the table keeps its lock between them.
  tables::TTable::BatchScope batch(tbCadNCM);
  for (int i = 1; i < count; ++i) {
    lb1_.SelectAndRepaint(i);
    // A line that cannot be read, or whose values the table cannot take, is skipped without a
    // word: one bad line of a published table must not cost the shop the rest of it. A failure
    // of the table itself (a disk error, a lock that never comes, a table that refuses every
    // store) is no fault of the line and stops the update, or it would end "successfully" with
    // rates missing.
    ibpt::LineFields line;
    try {
      line = ParseIbptLine(static_cast<std::size_t>(i));
    } catch (const std::exception& e) {
      SkipLine(i, std::string(), SkippedLine::Reason::Refused, e.what());
      continue;
    }
    if (line.mixedDecimalMarks) {
      SkipLine(i, line.code, SkippedLine::Reason::MixedDecimalMarks,
               ibpt::MarkedRatesText(line.rates));
      continue;
    }
    code = std::move(line.code);
    rates = std::move(line.rates);
    // A number the table would take but no tax rate can be (1e20, a negative share) would reach
    // every product of its code and every receipt.
    if (std::string outOfRange = ibpt::OutOfRangeText(rates, separator); !outOfRange.empty()) {
      SkipLine(i, code, SkippedLine::Reason::OutOfRange, std::move(outOfRange));
      continue;
    }
    tbCadNCM.SetIndexName(kPrimaryIndex);
    // Nearly every line holds a code the table does not hold yet, and a store tells that as a
    // search does (a key already there is refused): the search first was a fifth of the refill.
    // A line whose store is refused for any reason goes the careful way below, which tells the
    // first line of its code, an unreadable code and a value that is no number apart. A code with
    // spaces around it goes that way at once: the search takes it as it stands, the store trimmed.
    // So does every line until a search has worked once: a table whose order has no key refuses
    // the search, which stops the refill, where a store would take every repeated code.
    if (searched && TrimmedView(code).size() == code.size() &&
        store().kind == tables::RecordOutcome::Kind::Done) {
      keep();
      ++result_.counters.ncmStored;
      firstLines.emplace(code, i + 1);
      continue;
    }
    const tables::RecordOutcome search = tbCadNCM.SeekKey(code);
    if (search.kind == tables::RecordOutcome::Kind::Done) {
      searched = true;
      // The first line of a code wins.
      const auto first = firstLines.find(Trim(code));
      SkipLine(i, code, SkippedLine::Reason::Duplicate,
               first == firstLines.end() ? std::string() : std::to_string(first->second));
      continue;
    }
    if (search.kind != tables::RecordOutcome::Kind::NotFound) {
      SkipLine(i, code, SkippedLine::Reason::Refused, search.reason);  // no key of this table
      continue;
    }
    searched = true;
    const tables::RecordOutcome stored = store();
    if (stored.kind == tables::RecordOutcome::Kind::NotConverted) {
      const std::string notANumber = ibpt::NotANumberText(rates, separator);
      SkipLine(i, code,
               notANumber.empty() ? SkippedLine::Reason::Refused : SkippedLine::Reason::NotANumber,
               notANumber.empty() ? stored.reason : notANumber);
      continue;
    }
    if (stored.kind == tables::RecordOutcome::Kind::Refused) {
      SkipLine(i, code, SkippedLine::Reason::Refused, stored.reason);
      continue;
    }
    keep();
    ++result_.counters.ncmStored;
    firstLines.emplace(Trim(code), i + 1);
  }
  if (&tbCadNCM == &tbCadNCM_) {
    ncmRatesKept_ =
        keeping && static_cast<std::int64_t>(ncmRates_.size()) == tbCadNCM.RecordCount();
  }
}

void TaxUpdate::SkipLine(int index, const std::string& code, SkippedLine::Reason reason,
                         std::string detail) {
  ++result_.counters.linesSkipped;
  if (reason == SkippedLine::Reason::MixedDecimalMarks) ++result_.counters.linesMixingMarks;
  const std::string trimmed = Trim(code);
  if (trimmed.empty()) reason = SkippedLine::Reason::NoCode;
  result_.skippedLines.Add({trimmed, detail}, {index + 1, reason});
}

void TaxUpdate::UpdateProductTaxes() {
  result_.counters.productsUpdated = 0;
  result_.counters.productsChanged = 0;
  result_.counters.productsWithoutNcm = 0;
  result_.counters.productsNotFound = 0;
  result_.problems.clear();
  result_.changes.clear();

  // The walk needs nothing of the file, and a large one would stand beside the walk's memory.
  lines_ = ibpt::Lines();
  lb1_.Clear();
  lb2_.Clear();

  if (dryRun_) {
    if (!preview_) throw UpdateError(messages::Message(messages::Id::UpdateDryRunOrder));
    PreviewProducts(*preview_->ncm, *preview_->products);
    preview_.reset();
    return;
  }
  // Another workstation may have stored into the NCM table since its records were kept: the walk
  // then searches the table itself. (A rewrite of a kept record meanwhile is not seen; the walk
  // takes each code's rates once, as the table stood when it was kept.)
  if (ncmRatesKept_ &&
      tbCadNCM_.RecordCountOnDisk() != static_cast<std::int64_t>(ncmRates_.size())) {
    ncmRatesKept_ = false;
  }
  progress_ = UpdateProgress::ProductsBegun;
  const std::uint64_t rewrites = UpdateProductsInStoredOrder(
      {tbCadNCM_, tbCadpro_, &productOrder_, ncmRatesKept_ ? &ncmRates_ : nullptr}, lb1_, lb2_,
      result_, [this] { return StopRequested(); }, UndoSteps());
  if (result_.ncmUnchanged) {
    // Said after the products' lines, which keep their order.
    result_.nothingWritten = rewrites == 0;
    lb2_.Append(messages::Message(result_.nothingWritten ? messages::Id::UpdateNothingWrittenLog
                                                         : messages::Id::UpdateNcmUnchangedLog)
                    .Worded(messages::Language::Portuguese));
    lb2_.SelectLastAndRepaint();
  }
  RecordEnd(true);
  progress_ = UpdateProgress::Done;
  messages_.ShowMessage("Processo Encerrado !!");
}

void TaxUpdate::PreviewProducts(tables::TTable& tbCadNCM, tables::TTable& tbCadpro) {
  UpdateCounters& counters = result_.counters;
  tables::TField& codigoField = tbCadpro.FieldByName("Codigo");
  tables::TField& descricaoField = tbCadpro.FieldByName("Descricao");
  tables::TField& ncmField = tbCadpro.FieldByName("ClassFiscalExtenso");
  std::pair<tables::TField*, tables::TField*> copies[std::size(kNcmRates)];
  for (std::size_t i = 0; i < std::size(kNcmRates); ++i) {
    copies[i] = {&tbCadNCM.FieldByName(kNcmRates[i]), &tbCadpro.FieldByName(kProductRates[i])};
  }

  // A search in one table for every product of the other: both keep their locks between
  // operations.
  tables::TTable::BatchScope ncmBatch(tbCadNCM);
  tables::TTable::BatchScope productBatch(tbCadpro);
  tbCadpro.Open();
  tbCadpro.First();
  while (!tbCadpro.Eof()) {
    const std::string storedDescricao = descricaoField.AsString();
    lb1_.Append(storedDescricao);
    lb1_.SelectAndRepaint(lb1_.Count() - 1);

    const std::string codigo = Trim(codigoField.AsString());
    const std::string ncm = Trim(ncmField.AsString());
    const std::string descricao = Trim(storedDescricao);
    if (ncm.empty()) {
      ++counters.productsWithoutNcm;
      result_.problems.push_back({codigo, descricao, ncm, ProductProblem::Reason::NoNcm});
    } else {
      tbCadNCM.SetIndexName(kPrimaryIndex);
      if (tbCadNCM.FindKey(ncm)) {
        Rates before;
        std::array<double, 4> after{};
        bool changes = false;
        for (std::size_t i = 0; i < std::size(copies); ++i) {
          const auto& [from, to] = copies[i];
          if (!to->IsNull()) before[i] = to->AsFloat();
          after[i] = from->AsFloat();
          changes = changes || !before[i] || *before[i] != after[i];
        }
        ++counters.productsUpdated;
        if (changes) {
          // Only the products that would change are logged.
          ++counters.productsChanged;
          result_.changes.push_back({codigo, descricao, before, after});
          lb2_.Append(DryRunLine(result_.changes.back(), dryRunLanguage_));
          lb2_.SelectLastAndRepaint();
        }
      } else {
        ++counters.productsNotFound;
        result_.problems.push_back({codigo, descricao, ncm, ProductProblem::Reason::NcmNotInFile,
                                    CodeOfDigits(tbCadNCM, ncm)});
      }
    }
    tbCadpro.Next();
  }
  tbCadpro.Close();
}

}  // namespace update
