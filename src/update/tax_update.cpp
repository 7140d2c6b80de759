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

#include "paradox/errors.h"
#include "platform/cp1252.h"
#include "platform/decimal_separator.h"
#include "platform/local_time.h"
#include "tables/database_location.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/float_text.h"
#include "tables/scratch_table.h"
#include "tables/table.h"
#include "update/csv_field.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/ibpt_file.h"
#include "update/ibpt_line.h"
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

enum class LineRates { None, OutOfRange, Usable };

// Whether the NCM table would take a line whole: a code and four percentages that convert as the
// fields convert them, each in range. A file without a single one is not a tax-rate table at
// all; one whose every such line holds a number out of range is a broken one.
LineRates RatesOfLine(const IbptLineFields& fields, char separator) {
  if (fields.code.empty() || fields.mixedDecimalMarks) return LineRates::None;
  bool inRange = true;
  for (const std::string* rate :
       {&fields.trib, &fields.tribImp, &fields.tribEst, &fields.tribMun}) {
    if (rate->empty()) return LineRates::None;
    const std::optional<double> value = tables::ParseFloatText(*rate, separator);
    if (!value) return LineRates::None;
    if (!(*value >= kLowestRate && *value <= kHighestRate)) inRange = false;
  }
  return inRange ? LineRates::Usable : LineRates::OutOfRange;
}

// What the table about to be applied says each code is: the first line of each code that the
// refill would store, which is the line whose four percentages read (a code the table refuses is
// never looked up).
std::vector<NcmDescription> TableDescriptions(const ProgressList& lines, char separator) {
  std::vector<NcmDescription> descriptions;
  std::unordered_set<std::string> seen;
  for (int i = 1; i < lines.Count(); ++i) {
    const std::string line = lines.Item(i);
    const IbptLineFields fields = SplitIbptLine(line, separator);
    if (RatesOfLine(fields, separator) != LineRates::Usable || !seen.insert(fields.code).second)
      continue;
    descriptions.push_back({fields.code, IbptLineDescription(line)});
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

messages::Message OutsideValidityText(const std::string& fileName, const TableFacts& facts,
                                      Validity validity, std::chrono::year_month_day today) {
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

void TaxUpdate::ParseIbptLine(int index, std::string& code, std::string& trib, std::string& tribImp,
                              std::string& tribEst, std::string& tribMun) {
  IbptLineFields fields = SplitIbptLine(lb1_.Item(index), platform::DecimalSeparator());
  code = std::move(fields.code);
  trib = std::move(fields.trib);
  tribImp = std::move(fields.tribImp);
  tribEst = std::move(fields.tribEst);
  tribMun = std::move(fields.tribMun);
  if (fields.mixedDecimalMarks) {
    throw MixedDecimalMarksError(messages::Message(
        messages::Id::UpdateLineMixesDecimalMarks,
        {messages::Text("rates", MarkedRatesText({trib, tribImp, tribEst, tribMun}))}));
  }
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
  return result_;
}

std::optional<UpdateRequest> RequestForFileField(std::string_view fieldText) {
  if (IsBlank(fieldText)) return std::nullopt;
  UpdateRequest request;
  request.fileName = RemoveDoubleQuotes(fieldText);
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

std::string ProblemReportCsv(const std::vector<ProductProblem>& problems,
                             const std::vector<SkippedLine>& skippedLines) {
  std::string out =
      "\xEF\xBB\xBF"
      "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n";
  for (const ProductProblem& problem : problems) {
    AppendCsvField(out, platform::Cp1252ToUtf8(problem.codigo));
    out += ';';
    AppendCsvField(out, platform::Cp1252ToUtf8(problem.descricao));
    out += ';';
    AppendCsvField(out, platform::Cp1252ToUtf8(problem.ncm));
    out += ';';
    std::string reason =
        problem.reason == ProductProblem::Reason::NoNcm ? kNoNcmText : kNotInFileText;
    if (!problem.tableHas.empty()) reason += " (a tabela tem " + problem.tableHas + ")";
    AppendCsvField(out, platform::Cp1252ToUtf8(reason));
    out += "\r\n";
  }
  if (skippedLines.empty()) return out;
  out += "\r\nLinha;CodigoNCM;Motivo\r\n";
  for (const SkippedLine& skipped : skippedLines) {
    out += std::to_string(skipped.line);
    out += ';';
    AppendCsvField(out, platform::Cp1252ToUtf8(skipped.code));
    out += ';';
    AppendCsvField(out, platform::Cp1252ToUtf8(SkippedReasonText(skipped)));
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> TaxUpdate::LoadCheckedFile(const std::string& fileName,
                                                    std::uint64_t& size) {
  std::string bytes = ReadWholeFile(fileName);
  size = bytes.size();
  // A NUL would end the text there, and the update would go on with a table cut short; a text
  // table never holds one.
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) {
    const std::string_view before(bytes.data(), nul);
    const bool lineBegins = before.empty() || before.back() == '\r' || before.back() == '\n';
    const std::size_t line = CountLines(before) + (lineBegins ? 1 : 0);
    throw NotIbptTableError(
        messages::Say(messages::Id::UpdateNulByte,
                      {{"file", FullPathText(fileName)}, {"line", std::to_string(line)}}));
  }
  const std::size_t lineCount = CountLines(bytes);
  if (lineCount > kMostIbptLines + 1) {
    throw NotIbptTableError(messages::Say(messages::Id::UpdateTooManyLines,
                                          {{"file", FullPathText(fileName)},
                                           {"lines", std::to_string(lineCount - 1)},
                                           {"most", std::to_string(kMostIbptLines)}}));
  }
  std::vector<std::string> lines = SplitLines(bytes);
  std::string().swap(bytes);
  const char separator = platform::DecimalSeparator();
  bool outOfRange = false;
  const bool holdsRates = std::any_of(lines.begin() + (lines.empty() ? 0 : 1), lines.end(),
                                      [separator, &outOfRange](const std::string& line) {
                                        const LineRates rates =
                                            RatesOfLine(SplitIbptLine(line, separator), separator);
                                        outOfRange = outOfRange || rates == LineRates::OutOfRange;
                                        return rates == LineRates::Usable;
                                      });
  if (!holdsRates) {
    if (outOfRange) {
      throw NotIbptTableError(messages::Say(messages::Id::UpdateRatesOutOfRange,
                                            {{"file", FullPathText(fileName)},
                                             {"lowest", std::to_string(kLowestRate)},
                                             {"highest", std::to_string(kHighestRate)}}));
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

void TaxUpdate::CheckValidity(const std::string& fileName) {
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
  // Opened in stored order: the block chain is checked by the undo backup's pass, which reads
  // every block before anything changes. The walk's order is read now, in one pass over the
  // description index, which refuses an index that cannot lead to every product.
  tbCadpro_.SetIndexName(kPrimaryIndex);
  tbCadpro_.SetChainCheckedByFirstPass(true);
  OpenKeepingWritersOut(tbCadpro_);
  productOrder_ = ReadProductOrder(tbCadpro_);
  // Read-only, or marked for a rebuild, is no error when opening, only at the first product; by
  // then the NCM table would be gone.
  tbCadpro_.CheckWritable();
}

void TaxUpdate::TakeNcmTableForRebuild() {
  tbCadNCM_.Close();
  tbCadNCM_.SetExclusive(true);
  // The undo backup's pass reads every record of it next, and checks its block chain so.
  tbCadNCM_.SetChainCheckedByFirstPass(true);
  tbCadNCM_.Open();
  tbCadNCM_.CheckWritable();
}

void TaxUpdate::WriteBackup(const std::string& fileName, std::uint64_t fileSize) {
  // The NCM table is ours alone from here until it is emptied: what is saved is what goes.
  UndoBackup backup = TakeUndoSnapshot(
      tbCadNCM_, tbCadpro_, [this] { lb1_.StillWorking(); }, &savedNcmStored_);
  backup.manifest.database = tbCadNCM_.DatabaseName();
  backup.manifest.ibptFile = FullPathText(fileName);
  backup.manifest.ibptSize = fileSize;
  DescribeBackup(backup.manifest, historyRoots_, result_.facts);
  backup.descriptions = TableDescriptions(lb1_, platform::DecimalSeparator());
  // Kept to put the NCM table back at once should its refill fail.
  savedNcm_ = backup.ncm;
  roomPlan_ = WorkOutRoom();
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
  tablesChanged_ = false;
  preview_.reset();

  // Everything that can fail without a change is done before the NCM table is emptied: once it
  // is, the shop has no rates until the refill ends.
  const std::string fileName = fileName_;
  std::uint64_t fileSize = 0;
  std::vector<std::string> lines = LoadCheckedFile(fileName, fileSize);
  result_.facts = ReadTableFacts(lines, fileName);
  // The products are kept from other writers from here to the last of them, and checked whole
  // before anything changes: a walk that meets damage part-way leaves the shop between two states.
  if (!dryRun_) {
    try {
      OpenProductsForUpdate();
    } catch (const paradox::FormatError& e) {
      ThrowDamagedTable(tbCadpro_, ChangeKind::Update, {e.what()});
    }
    RefuseDamagedTable(tbCadpro_, ChangeKind::Update);
  }
  CheckValidity(fileName);
  CheckAgainstLastTable(fileName);
  try {
    lb1_.Assign(std::move(lines));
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

  // Checked before it is taken for sole use, which keeps even this program's check out. Its
  // records go into the undo backup, which a damaged table would give wrong.
  RefuseDamagedTable(tbCadNCM_, ChangeKind::Update);
  bool ncmUnchanged = false;
  try {
    TakeNcmTableForRebuild();
    WriteBackup(fileName, fileSize);
    // Still ours alone: what was read for the backup is what the table holds.
    ncmUnchanged = NcmRefillChangesNothing();
  } catch (...) {
    // Held for sole use, the table would keep every other workstation out until the window closes.
    tbCadNCM_.Close();
    tbCadNCM_.SetExclusive(false);
    throw;
  }
  try {
    // Counted once the backup is on the disk, which may be the database's own.
    SecureRoom(roomPlan_);
  } catch (...) {
    tbCadNCM_.Close();
    tbCadNCM_.SetExclusive(false);
    RecordEnd(false);
    throw;
  }

  // Sole use ends with the backup's reading; the table is opened shared again below, so that the
  // other workstations read it while it is refilled. A refusal here changes nothing.
  tbCadNCM_.Close();
  if (StopRequested()) {
    roomReserve_.Release();
    tbCadNCM_.SetExclusive(false);
    RecordEnd(false);
    throw UpdateInterruptedError(messages::Message(messages::Id::UpdateStoppedBeforeChange));
  }
  if (ncmUnchanged) {
    result_.ncmUnchanged = true;
    try {
      tbCadNCM_.SetExclusive(false);
      tbCadNCM_.SetIndexName(kPrimaryIndex);
      // Opened shared again for the walk's searches, its block chain checked by one pass over
      // its blocks in large reads rather than a small read per block.
      tbCadNCM_.SetChainCheckedByFirstPass(true);
      tbCadNCM_.Open();
      tables::TTable::BatchScope pass(tbCadNCM_);
      for (tbCadNCM_.First(); !tbCadNCM_.Eof(); tbCadNCM_.Next()) {
      }
    } catch (...) {
      RecordEnd(false);
      throw;
    }
    // The walk that follows may rewrite products.
    tablesChanged_ = true;
    return;
  }
  // The emptying and the refill are one change: kept in memory until the last line is stored,
  // then written under one log. A program that reads the files without knowing our log (the
  // retail system's own engine) finds the old table until that write-back and the new one after
  // it, never an empty or half-filled one; a failure before it leaves the old table on the disk.
  // Opened shared, so that the other workstations read the old table meanwhile; the backup's pass
  // has just read every record of it under sole use, so its chain is not read again.
  tbCadNCM_.SetExclusive(false);
  bool emptied = false;
  try {
    tbCadNCM_.SetIndexName(kPrimaryIndex);
    tbCadNCM_.SetChainCheckedByFirstPass(true);
    tbCadNCM_.Open();
    tables::TTable::ChangeScope change(tbCadNCM_);
    tbCadNCM_.EmptyOpenTable();
    emptied = true;
    tablesChanged_ = true;  // whatever comes, until the old table is known to stand
    RefillNcmTable(tbCadNCM_);
  } catch (const std::exception& e) {
    if (!emptied) {
      // Refused before anything went: the old table stands as it was.
      try {
        tbCadNCM_.Close();
      } catch (const std::exception&) {
      }
      roomReserve_.Release();
      RecordEnd(false);
      throw;
    }
    // The change either never reached the disk or did under its log, which the put-back
    // completes before it refills the table from the backup.
    PutNcmTableBack(messages::MessageOf(e));
  }
  // The product walk's logs take what was held.
  roomReserve_.Release();
}

void TaxUpdate::PutNcmTableBack(const messages::Message& failure) {
  // The products are not touched yet: with the NCM table as it was, the update has changed
  // nothing, and the shop keeps its rates. Emptying the table again frees what the failed refill
  // took, and the room held for this is given back first.
  roomReserve_.Release();
  const std::string backupFolder =
      platform::Utf8ToCp1252(Utf8Path(result_.backup)).value_or(Utf8Path(result_.backup));
  try {
    tbCadNCM_.Close();
  } catch (const std::exception&) {
    // What the failed refill still held in memory is dropped; the table is refilled below.
  }
  tbCadNCM_.SetExclusive(false);
  try {
    std::string rebuiltBecause;
    RefillNcmFromBackup(tbCadNCM_, savedNcm_, lb1_, rebuiltBecause);
  } catch (const std::exception& again) {
    try {
      tbCadNCM_.Close();
    } catch (const std::exception&) {
    }
    throw NcmRebuildError(messages::Message(
        messages::Id::UpdateNcmPutBackFailed,
        {messages::Wrapped("failure", failure),
         messages::Number("records", static_cast<long long>(savedNcm_.size())),
         messages::Wrapped("again", messages::MessageOf(again)),
         messages::Text("backup", backupFolder), messages::Wrapped("undo", UndoSteps())}));
  }
  tablesChanged_ = false;
  RecordEnd(false);
  throw NcmRebuildError(
      messages::Message(messages::Id::UpdateNcmPutBack, {messages::Wrapped("failure", failure)}));
}

void TaxUpdate::RefillNcmTable(tables::TTable& tbCadNCM) {
  tables::TField& codigoNCM = tbCadNCM.FieldByName("CodigoNCM");
  tables::TField& percAproxTrib = tbCadNCM.FieldByName("PercAproxTrib");
  tables::TField& percAproxTribImp = tbCadNCM.FieldByName("PercAproxTribImp");
  tables::TField& percAproxTribEst = tbCadNCM.FieldByName("PercAproxTribEst");
  tables::TField& percAproxTribMun = tbCadNCM.FieldByName("PercAproxTribMun");

  const int count = lb1_.Count();
  std::string code, trib, tribImp, tribEst, tribMun;
  // The file line each stored code came from, for the report of the lines that repeat it.
  std::unordered_map<std::string, int> firstLines;
  firstLines.reserve(static_cast<std::size_t>(std::max(count, 0)));
  // At most one per line: grown by doubling, the list of a file of skipped lines took half as
  // much again while it moved.
  result_.skippedLines.reserve(static_cast<std::size_t>(std::max(count, 0)));
  const auto setValues = [&] {
    codigoNCM.SetAsString(Trim(code));
    percAproxTrib.SetAsString(Trim(trib));
    percAproxTribImp.SetAsString(Trim(tribImp));
    percAproxTribEst.SetAsString(Trim(tribEst));
    percAproxTribMun.SetAsString(Trim(tribMun));
  };
  // The line's record stored; false, with nothing stored and nothing pending, when the table
  // refuses it or a value.
  const auto storeIfNew = [&] {
    tbCadNCM.Insert();
    try {
      setValues();
      tbCadNCM.Post();
      return true;
    } catch (const tables::ConversionError&) {
    } catch (const tables::ValueRefusedError&) {
    } catch (...) {
      tbCadNCM.Cancel();
      throw;
    }
    tbCadNCM.Cancel();
    return false;
  };
  bool searched = false;  // a search in the table has worked
  // Thousands of searches and stores in a row: the table keeps its lock between them.
  tables::TTable::BatchScope batch(tbCadNCM);
  for (int i = 1; i < count; ++i) {
    lb1_.SelectAndRepaint(i);
    // A line that cannot be read, or whose values the table cannot take, is skipped without a
    // word: one bad line of a published table must not cost the shop the rest of it. A failure
    // of the table itself (a disk error, a lock that never comes, a table that refuses every
    // store) is no fault of the line and stops the update, or it would end "successfully" with
    // rates missing.
    try {
      ParseIbptLine(i, code, trib, tribImp, tribEst, tribMun);
    } catch (const MixedDecimalMarksError&) {
      SkipLine(i, code, SkippedLine::Reason::MixedDecimalMarks,
               MarkedRatesText({trib, tribImp, tribEst, tribMun}));
      continue;
    } catch (const std::exception& e) {
      SkipLine(i, std::string(), SkippedLine::Reason::Refused, e.what());
      continue;
    }
    // A number the table would take but no tax rate can be (1e20, a negative share) would reach
    // every product of its code and every receipt.
    if (std::string outOfRange = OutOfRangeText({trib, tribImp, tribEst, tribMun});
        !outOfRange.empty()) {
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
    if (searched && TrimmedView(code).size() == code.size() && storeIfNew()) {
      ++result_.counters.ncmStored;
      firstLines.emplace(code, i + 1);
      continue;
    }
    try {
      const bool found = tbCadNCM.FindKey(code);
      searched = true;
      if (found) {
        // The first line of a code wins.
        const auto first = firstLines.find(Trim(code));
        SkipLine(i, code, SkippedLine::Reason::Duplicate,
                 first == firstLines.end() ? std::string() : std::to_string(first->second));
        continue;
      }
    } catch (const tables::ConversionError& e) {
      SkipLine(i, code, SkippedLine::Reason::Refused, e.what());  // no key of this table
      continue;
    } catch (const tables::ValueRefusedError& e) {
      SkipLine(i, code, SkippedLine::Reason::Refused, e.what());
      continue;
    }
    tbCadNCM.Insert();
    try {
      setValues();
      tbCadNCM.Post();
    } catch (const tables::ConversionError& e) {
      // Left pending, the half-filled record would be stored by the next line and give the
      // products 0 where a value failed.
      tbCadNCM.Cancel();
      const std::string notANumber = NotANumberText({trib, tribImp, tribEst, tribMun});
      SkipLine(i, code,
               notANumber.empty() ? SkippedLine::Reason::Refused : SkippedLine::Reason::NotANumber,
               notANumber.empty() ? std::string(e.what()) : notANumber);
      continue;
    } catch (const tables::ValueRefusedError& e) {
      tbCadNCM.Cancel();
      SkipLine(i, code, SkippedLine::Reason::Refused, e.what());
      continue;
    } catch (...) {
      // A refused record left pending would be tried again by every later operation.
      tbCadNCM.Cancel();
      throw;
    }
    ++result_.counters.ncmStored;
    firstLines.emplace(Trim(code), i + 1);
  }
}

void TaxUpdate::SkipLine(int index, const std::string& code, SkippedLine::Reason reason,
                         std::string detail) {
  ++result_.counters.linesSkipped;
  if (reason == SkippedLine::Reason::MixedDecimalMarks) ++result_.counters.linesMixingMarks;
  const std::string trimmed = Trim(code);
  if (trimmed.empty()) reason = SkippedLine::Reason::NoCode;
  result_.skippedLines.push_back({index + 1, trimmed, reason, std::move(detail)});
}

void TaxUpdate::UpdateProductTaxes() {
  result_.counters.productsUpdated = 0;
  result_.counters.productsChanged = 0;
  result_.counters.productsWithoutNcm = 0;
  result_.counters.productsNotFound = 0;
  result_.problems.clear();
  result_.changes.clear();

  lb1_.Clear();
  lb2_.Clear();

  if (dryRun_) {
    if (!preview_) throw UpdateError(messages::Message(messages::Id::UpdateDryRunOrder));
    PreviewProducts(*preview_->ncm, *preview_->products);
    preview_.reset();
    return;
  }
  const std::uint64_t rewrites = UpdateProductsInStoredOrder(
      {tbCadNCM_, tbCadpro_, &productOrder_}, lb1_, lb2_, result_,
      [this] { return StopRequested(); }, UndoSteps());
  if (result_.ncmUnchanged) {
    // Said after the products' lines, which keep their order.
    result_.nothingWritten = rewrites == 0;
    lb2_.Append(messages::Message(result_.nothingWritten ? messages::Id::UpdateNothingWrittenLog
                                                         : messages::Id::UpdateNcmUnchangedLog)
                    .Worded(messages::Language::Portuguese));
    lb2_.SelectLastAndRepaint();
  }
  RecordEnd(true);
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
