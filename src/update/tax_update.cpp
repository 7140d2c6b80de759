#include "update/tax_update.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "paradox/errors.h"
#include "platform/decimal_separator.h"
#include "tables/errors.h"
#include "tables/float_text.h"
#include "tables/table.h"
#include "update/errors.h"
#include "update/ibpt_file.h"
#include "update/ibpt_line.h"
#include "update/text.h"
#include "update/undo_backup.h"
#include "update/undo_snapshot.h"

namespace update {
namespace {

constexpr const char* kProductIndex = "idxCadproDescricao";
constexpr const char* kPrimaryIndex = "";

// The four percentages, NCM field to product field, in the order they are copied.
constexpr std::pair<const char*, const char*> kCopiedPercentages[] = {
    {"PercAproxTrib", "PercTotalImpostos"},
    {"PercAproxTribImp", "PercTotalImpostosImp"},
    {"PercAproxTribEst", "PercTotalImpostosEst"},
    {"PercAproxTribMun", "PercTotalImpostosMun"},
};

// A line the NCM table would take whole: a code and four percentages that convert as the fields
// convert them. A file without a single one is not a tax-rate table at all.
bool LineHoldsRates(const IbptLineFields& fields, char separator) {
  if (fields.code.empty()) return false;
  for (const std::string* rate : {&fields.trib, &fields.tribImp, &fields.tribEst, &fields.tribMun}) {
    if (rate->empty() || !tables::ParseFloatText(*rate, separator)) return false;
  }
  return true;
}

}  // namespace

TaxUpdate::TaxUpdate(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1,
                     LogList& lb2, MessageSink& messages, std::function<std::string()> fileName,
                     std::filesystem::path backupRoot)
    : tbCadNCM_(tbCadNCM),
      tbCadpro_(tbCadpro),
      lb1_(lb1),
      lb2_(lb2),
      messages_(messages),
      fileName_(std::move(fileName)),
      backupRoot_(std::move(backupRoot)) {}

void TaxUpdate::ParseIbptLine(int index, std::string& code, std::string& trib,
                              std::string& tribImp, std::string& tribEst, std::string& tribMun) {
  IbptLineFields fields = SplitIbptLine(lb1_.Item(index), platform::DecimalSeparator());
  code = std::move(fields.code);
  trib = std::move(fields.trib);
  tribImp = std::move(fields.tribImp);
  tribEst = std::move(fields.tribEst);
  tribMun = std::move(fields.tribMun);
}

void TaxUpdate::Run() {
  ImportIbptFile();
  UpdateProductTaxes();
}

std::vector<std::string> TaxUpdate::LoadCheckedFile(const std::string& fileName, std::uint64_t& size) {
  std::string bytes = ReadWholeFile(fileName);
  size = bytes.size();
  std::vector<std::string> lines = SplitLines(bytes);
  const char separator = platform::DecimalSeparator();
  const bool holdsRates = std::any_of(lines.begin() + (lines.empty() ? 0 : 1), lines.end(),
                                      [separator](const std::string& line) {
                                        return LineHoldsRates(SplitIbptLine(line, separator), separator);
                                      });
  if (!holdsRates) {
    throw NotIbptTableError("File \"" + FullPathText(fileName) +
                            "\" is not an IBPT tax-rate table: no line holds a code and four "
                            "percentages");
  }
  return lines;
}

void TaxUpdate::OpenProductsForUpdate() {
  // Opening in the walk's order refuses an index that cannot lead to every product.
  tbCadpro_.SetIndexName(kProductIndex);
  tbCadpro_.Open();
  // Read-only, or marked for a rebuild, is no error when opening, only at the first product; by
  // then the NCM table would be gone.
  tbCadpro_.CheckWritable();
}

void TaxUpdate::TakeNcmTableForRebuild() {
  tbCadNCM_.Close();
  tbCadNCM_.SetExclusive(true);
  tbCadNCM_.Open();
  tbCadNCM_.CheckWritable();
}

void TaxUpdate::WriteBackup(const std::string& fileName, std::uint64_t fileSize) {
  // The NCM table is ours alone from here until it is emptied: what is saved is what goes.
  UndoBackup backup = TakeUndoSnapshot(tbCadNCM_, tbCadpro_);
  backup.manifest.database = tbCadNCM_.DatabaseName();
  backup.manifest.ibptFile = FullPathText(fileName);
  backup.manifest.ibptSize = fileSize;
  lastBackup_ = WriteUndoBackup(backupRoot_, std::move(backup));
}

void TaxUpdate::ImportIbptFile() {
  counters_.ncmStored = 0;
  counters_.linesSkipped = 0;
  lastBackup_.clear();

  // Everything that can fail without a change is done before the NCM table is emptied: once it
  // is, the shop has no rates until the refill ends.
  const std::string fileName = fileName_();
  std::uint64_t fileSize = 0;
  std::vector<std::string> lines = LoadCheckedFile(fileName, fileSize);
  try {
    lb1_.Assign(std::move(lines));
  } catch (const std::bad_alloc&) {
    throw ListInsertError(kUnableToInsertLine);
  } catch (const std::length_error&) {
    throw ListInsertError(kUnableToInsertLine);
  }

  OpenProductsForUpdate();
  try {
    TakeNcmTableForRebuild();
    WriteBackup(fileName, fileSize);
  } catch (...) {
    // Held for sole use, the table would keep every other workstation out until the window closes.
    tbCadNCM_.Close();
    tbCadNCM_.SetExclusive(false);
    throw;
  }

  // Emptying needs sole use; the table is then opened shared again so that the other
  // workstations can read it while it is refilled.
  tbCadNCM_.Close();
  tbCadNCM_.EmptyTable();
  tbCadNCM_.Close();
  tbCadNCM_.SetExclusive(false);
  tbCadNCM_.SetIndexName(kPrimaryIndex);
  tbCadNCM_.Open();

  RefillNcmTable();
}

void TaxUpdate::RefillNcmTable() {
  tables::TField& codigoNCM = tbCadNCM_.FieldByName("CodigoNCM");
  tables::TField& percAproxTrib = tbCadNCM_.FieldByName("PercAproxTrib");
  tables::TField& percAproxTribImp = tbCadNCM_.FieldByName("PercAproxTribImp");
  tables::TField& percAproxTribEst = tbCadNCM_.FieldByName("PercAproxTribEst");
  tables::TField& percAproxTribMun = tbCadNCM_.FieldByName("PercAproxTribMun");

  const int count = lb1_.Count();
  std::string code, trib, tribImp, tribEst, tribMun;
  // Thousands of searches and stores in a row: the table keeps its lock between them.
  tables::TTable::BatchScope batch(tbCadNCM_);
  for (int i = 1; i < count; ++i) {
    lb1_.SelectAndRepaint(i);
    // A line that cannot be read, or whose values the table cannot take, is skipped without a
    // word: one bad line of a published table must not cost the shop the rest of it. A failure
    // of the table itself (a disk error, a lock that never comes, a table that refuses every
    // store) is no fault of the line and stops the update, or it would end "successfully" with
    // rates missing.
    try {
      ParseIbptLine(i, code, trib, tribImp, tribEst, tribMun);
    } catch (const std::exception&) {
      ++counters_.linesSkipped;
      continue;
    }
    tbCadNCM_.SetIndexName(kPrimaryIndex);
    try {
      if (tbCadNCM_.FindKey(code)) {
        ++counters_.linesSkipped;  // the first line of a code wins
        continue;
      }
    } catch (const tables::ConversionError&) {
      ++counters_.linesSkipped;  // the code cannot be a key of this table
      continue;
    } catch (const paradox::ValueRefusedError&) {
      ++counters_.linesSkipped;
      continue;
    }
    tbCadNCM_.Insert();
    try {
      codigoNCM.SetAsString(Trim(code));
      percAproxTrib.SetAsString(Trim(trib));
      percAproxTribImp.SetAsString(Trim(tribImp));
      percAproxTribEst.SetAsString(Trim(tribEst));
      percAproxTribMun.SetAsString(Trim(tribMun));
      tbCadNCM_.Post();
    } catch (const tables::ConversionError&) {
      // Left pending, the half-filled record would be stored by the next line and give the
      // products 0 where a value failed.
      tbCadNCM_.Cancel();
      ++counters_.linesSkipped;
      continue;
    } catch (const paradox::ValueRefusedError&) {
      tbCadNCM_.Cancel();
      ++counters_.linesSkipped;
      continue;
    } catch (...) {
      // A refused record left pending would be tried again by every later operation.
      tbCadNCM_.Cancel();
      throw;
    }
    ++counters_.ncmStored;
  }
}

void TaxUpdate::UpdateProductTaxes() {
  counters_.productsUpdated = 0;
  counters_.productsWithoutNcm = 0;
  counters_.productsNotFound = 0;

  lb1_.Clear();
  lb2_.Clear();

  tables::TField& codigoField = tbCadpro_.FieldByName("Codigo");
  tables::TField& descricaoField = tbCadpro_.FieldByName("Descricao");
  tables::TField& ncmField = tbCadpro_.FieldByName("ClassFiscalExtenso");
  std::pair<tables::TField*, tables::TField*> copies[std::size(kCopiedPercentages)];
  for (std::size_t i = 0; i < std::size(kCopiedPercentages); ++i) {
    copies[i] = {&tbCadNCM_.FieldByName(kCopiedPercentages[i].first),
                 &tbCadpro_.FieldByName(kCopiedPercentages[i].second)};
  }

  // A search in one table and a rewrite in the other for every product: both keep their locks
  // between operations.
  tables::TTable::BatchScope ncmBatch(tbCadNCM_);
  tables::TTable::BatchScope productBatch(tbCadpro_);
  tbCadpro_.Open();
  tbCadpro_.First();
  while (!tbCadpro_.Eof()) {
    const std::string storedDescricao = descricaoField.AsString();
    lb1_.Append(storedDescricao);
    lb1_.SelectAndRepaint(lb1_.Count() - 1);

    const std::string codigo = Trim(codigoField.AsString());
    const std::string ncm = Trim(ncmField.AsString());
    const std::string descricao = Trim(storedDescricao);

    if (ncm.empty()) {
      lb2_.Append("NCM N\xC3O PREENCHIDO - Produto : " + codigo + " - " + descricao);
      ++counters_.productsWithoutNcm;
    } else {
      tbCadNCM_.SetIndexName(kPrimaryIndex);
      if (tbCadNCM_.FindKey(ncm)) {
        tbCadpro_.Edit();
        for (const auto& [from, to] : copies) to->SetAsFloat(from->AsFloat());
        tbCadpro_.Post();
        lb2_.Append("OK - NCM : [" + ncm + "] - Prod : " + codigo + " - " + descricao);
        ++counters_.productsUpdated;
      } else {
        lb2_.Append(codigo + " - " + descricao + " n\xE3o atualizado - NCM " + ncm +
                    " n\xE3o localizado no arquivo IBPT");
        ++counters_.productsNotFound;
      }
    }
    lb2_.SelectLastAndRepaint();
    tbCadpro_.Next();
  }
  tbCadpro_.Close();
  messages_.ShowMessage("Processo Encerrado !!");
}

}  // namespace update
