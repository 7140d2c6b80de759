#include "update/undo_restore.h"

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tables/database_location.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/table.h"
#include "text/cp1252.h"
#include "update/errors.h"
#include "update/refill_room.h"
#include "update/table_damage.h"
#include "update/table_fields.h"
#include "update/text.h"
#include "update/undo_records.h"

namespace update {
namespace {

// Marks a code saved more than once in the map of RestoreProducts; as the largest size_t it cannot
// be a real index into the saved products.
constexpr std::size_t kAmbiguous = static_cast<std::size_t>(-1);

// The very same stored value: a restore must put back the bits it saved, -0 and all.
bool SameRate(const std::optional<double>& a, const std::optional<double>& b) {
  // A null matches only another null: null against a stored 0 counts as different.
  if (a.has_value() != b.has_value()) return false;
  // With ==, 0.0 and -0.0 would pass as equal and a NaN would never match itself.
  return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

void RequireWritable(tables::TTable& table) { table.CheckWritable(); }

}  // namespace

TaxRestore::TaxRestore(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1,
                       LogList& lb2, MessageSink& messages)
    : tbCadNCM_(tbCadNCM), tbCadpro_(tbCadpro), lb1_(lb1), lb2_(lb2), messages_(messages) {}

void TaxRestore::Run(const UndoBackup& backup) { RunRecorded(backup, {}, {}); }

void TaxRestore::Run(const UndoBackup& backup, const std::filesystem::path& folder,
                     const std::filesystem::path& backupRoot) {
  const std::u8string name = folder.filename().u8string();
  backupName_ = text::Utf8ToCp1252(std::string(name.begin(), name.end()))
                    .value_or(std::string(name.begin(), name.end()));
  std::filesystem::path record;
  RunRecorded(
      backup, [&] { record = BeginRestoreRecord(backupRoot, backup.manifest, folder); },
      [&] {
        try {
          MarkRestoreEnded(record);
        } catch (const BackupError& e) {
          // The tables are restored; only the next backup's mark suffers, taken as unsettled.
          lb2_.Append(messages::Message(messages::Id::UpdateLogWarning,
                                        {messages::Wrapped("text", e.Wording())})
                          .Worded(messages::Language::Portuguese));
          lb2_.SelectLastAndRepaint();
        }
      });
}

RestoreCounters RunTaxRestore(const RestoreRequest& request, const UndoBackup& backup,
                              ProgressList& lb1, LogList& lb2, MessageSink& messages) {
  std::unique_ptr<tables::TTable> tbCadpro = tables::MakeCadpro();
  std::unique_ptr<tables::TTable> tbCadNCM = tables::MakeCadNCM();
  RestoreCounters counters;
  try {
    tbCadpro->SetDatabaseName(request.database);
    tbCadNCM->SetDatabaseName(request.database);
    TaxRestore restore(*tbCadNCM, *tbCadpro, lb1, lb2, messages);
    restore.SetRetailSystemAnswers(request.retailSystemClosed, {});
    restore.Run(backup, request.folder, request.backupRoot);
    counters = restore.Counters();
  } catch (...) {
    try {
      tbCadNCM->Close();
      tbCadpro->Close();
    } catch (const std::exception&) {
      // The first failure is the one to report; closing has let the files go all the same.
    }
    throw;
  }
  tbCadNCM->Close();
  tbCadpro->Close();
  return counters;
}

void TaxRestore::RunRecorded(const UndoBackup& backup,
                             const std::function<void()>& beforeFirstChange,
                             const std::function<void()>& ended) {
  counters_ = {};
  if (!BackupOfDatabase(backup.manifest, tbCadNCM_.DatabaseName())) {
    throw BackupError(messages::Say(messages::Id::UpdateBackupOfOtherDatabase,
                                    {{"time", backup.manifest.time},
                                     {"database", backup.manifest.database},
                                     {"this", tbCadNCM_.DatabaseName()}}));
  }
  lb1_.Clear();
  lb2_.Clear();

  RefuseUnderRetailSystem(
      tables::ResolveDatabaseFolder(tbCadpro_.DatabaseName(), tbCadpro_.TableName(),
                                    tables::DefaultAliasFiles()),
      retailSystemClosed_, askRetailSystemClosed_, askLocksLocal_);
  tbCadpro_.SetIndexName(kProductIndex);
  try {
    try {
      OpenKeepingWritersOut(tbCadpro_);
    } catch (const tables::DamagedError& e) {
      ThrowDamagedTable(tbCadpro_, ChangeKind::Restore, {e.what()});
    }
    RequireWritable(tbCadpro_);
    // A walk that met damage part-way would leave some products with the update's rates and
    // others with their own: the products are checked whole first.
    RefuseDamagedTable(tbCadpro_, ChangeKind::Restore);
    CheckRoomToRestore(tbCadNCM_, tbCadpro_, backup.ncm);
    bool changed = false;  // the first change has been made, or may have been
    bool ncmRefilled = false;
    try {
      counters_.ncmStored =
          RefillNcmFromBackup(tbCadNCM_, backup.ncm, lb1_, counters_.ncmRebuiltBecause, [&] {
            if (beforeFirstChange) beforeFirstChange();
            changed = true;
          });
      ncmRefilled = true;
      if (!counters_.ncmRebuiltBecause.empty()) {
        // The log speaks the shop's language; the engine's detail stays with the command line's
        // report.
        lb2_.Append(messages::Say(messages::Id::UpdateNcmRebuiltLog,
                                  {{"detail", counters_.ncmRebuiltBecause}})
                        .Worded(messages::Language::Portuguese));
        lb2_.SelectLastAndRepaint();
      }
      RestoreProducts(backup);
    } catch (const std::exception& e) {
      // A stop before the first change says so itself; one after it says which table holds
      // what, and that the restore, run again, finishes the job (it writes only what still
      // differs from the backup).
      if (!changed) throw;
      ThrowStopped(backup, e, ncmRefilled);
    }
  } catch (...) {
    // Left open, the product table would keep the retail system from writing it meanwhile.
    try {
      tbCadpro_.Close();
    } catch (const std::exception&) {
    }
    throw;
  }

  tbCadpro_.Close();
  if (ended) ended();
  messages_.ShowMessage(
      messages::Message(messages::Id::WindowRestoreEnded).Worded(messages::Language::Portuguese));
}

void TaxRestore::ThrowStopped(const UndoBackup& backup, const std::exception& failure,
                              bool ncmRefilled) const {
  const std::string name = backupName_.empty() ? backup.manifest.time : backupName_;
  if (!ncmRefilled) {
    // Refilled as one change, the table is whole either way; rebuilt files are refilled in slices.
    throw RestoreStoppedError(messages::Message(
        counters_.ncmRebuiltBecause.empty() ? messages::Id::RestoreStoppedInNcmWhole
                                            : messages::Id::RestoreStoppedInNcm,
        {messages::Wrapped("failure", messages::MessageOf(failure)),
         messages::Text("backup", name)}));
  }
  throw RestoreStoppedError(
      messages::Message(messages::Id::RestoreStoppedInProducts,
                        {messages::Wrapped("failure", messages::MessageOf(failure)),
                         messages::Number("restored", counters_.productsRestored),
                         messages::Number("saved", static_cast<long long>(backup.products.size())),
                         messages::Text("backup", name)}));
}

namespace {

// Checked under sole use (refused, with nothing changed, where it cannot be had or the table
// cannot be written; opening it for writing completes a change a stopped writer left); a table
// damaged past opening (a chain or an index that cannot be read), or one whose files cannot be
// written as they stand (a refill that failed on a full disk left a change that finds no room to
// be completed), has its files rebuilt instead: the backup holds every record the table is to
// hold, so nothing of its blocks is worth reading or completing, and rebuilding, which only cuts
// the files, is the one way the shop gets a working table back. True when it was rebuilt.
bool CheckOrRebuild(tables::TTable& tbCadNCM, std::string& rebuiltBecause,
                    const std::function<void()>& beforeFirstChange, const std::string& damage) {
  if (!damage.empty()) {
    // The integrity check found damage the open does not read: emptying would keep it.
    rebuiltBecause = damage;
  } else {
    try {
      tbCadNCM.Open();
      RequireWritable(tbCadNCM);
      tbCadNCM.Close();
      return false;
    } catch (const tables::DamagedError& e) {
      rebuiltBecause = e.what();
    } catch (const tables::FileFailedError& e) {
      rebuiltBecause = e.what();
    }
    tbCadNCM.Close();
  }
  if (beforeFirstChange) beforeFirstChange();
  tbCadNCM.RebuildTable();
  return true;
}

void StoreNcmRecords(tables::TTable& tbCadNCM, const std::vector<NcmBackupRecord>& records,
                     ProgressList& lb1, int& stored) {
  tables::TField& codigoNCM = tbCadNCM.FieldByName("CodigoNCM");
  tables::TField* rates[4];
  for (std::size_t i = 0; i < 4; ++i) rates[i] = &tbCadNCM.FieldByName(kNcmRates[i]);
  for (std::size_t r = 0; r < records.size(); ++r) {
    lb1.SelectAndRepaint(static_cast<int>(r));
    const NcmBackupRecord& record = records[r];
    tbCadNCM.Insert();
    try {
      codigoNCM.SetAsString(record.code);
      for (std::size_t i = 0; i < 4; ++i) {
        if (record.rates[i]) rates[i]->SetAsFloat(*record.rates[i]);
      }
      tbCadNCM.Post();
    } catch (...) {
      // These records came out of this very table: a refusal is the table's, and the refill
      // stops on it rather than leave a pending record behind.
      tbCadNCM.Cancel();
      throw;
    }
    ++stored;
  }
}

}  // namespace

int RefillNcmFromBackup(tables::TTable& tbCadNCM, const std::vector<NcmBackupRecord>& records,
                        ProgressList& lb1, std::string& rebuiltBecause,
                        const std::function<void()>& beforeFirstChange) {
  rebuiltBecause.clear();
  tbCadNCM.Close();
  // Checked before sole use is taken, which would keep the check's own open out.
  std::string damage;
  try {
    const std::vector<std::string> problems = TableProblems(tbCadNCM);
    if (!problems.empty()) damage = problems.front();
  } catch (const tables::FileFailedError&) {
    // A missing table or folder: the open below says so as it always did.
  }
  tbCadNCM.SetExclusive(true);
  bool rebuilt = false;
  try {
    rebuilt = CheckOrRebuild(tbCadNCM, rebuiltBecause, beforeFirstChange, damage);
  } catch (...) {
    tbCadNCM.Close();
    tbCadNCM.SetExclusive(false);
    throw;
  }
  tbCadNCM.SetExclusive(false);
  tbCadNCM.SetIndexName(kPrimaryIndex);
  tbCadNCM.Open();

  std::vector<std::string_view> codes;
  codes.reserve(records.size());
  for (const auto& record : records) codes.push_back(record.code);
  lb1.ShowLines(codes);

  int stored = 0;
  if (rebuilt) {
    // Rebuilt files hold no record already: refilled slice by slice, as any refill of an empty
    // table.
    tables::TTable::BatchScope batch(tbCadNCM);
    StoreNcmRecords(tbCadNCM, records, lb1, stored);
    return stored;
  }
  // The emptying and the refill are one change, as the update's own: a program that reads the
  // files without knowing our log (the retail system's engine) finds the table as it stands until
  // that write-back and the saved one after it, never an empty or half-filled one; a failure
  // before it leaves the table as it stood. Opened shared, so that the other workstations read the
  // table meanwhile.
  tables::TTable::ChangeScope change(tbCadNCM);
  if (beforeFirstChange) beforeFirstChange();
  tbCadNCM.EmptyOpenTable();
  StoreNcmRecords(tbCadNCM, records, lb1, stored);
  return stored;
}

void TaxRestore::RestoreProducts(const UndoBackup& backup) {
  std::unordered_map<std::string, std::size_t> saved;
  saved.reserve(backup.products.size());
  for (std::size_t i = 0; i < backup.products.size(); ++i) {
    auto [at, inserted] = saved.emplace(backup.products[i].codigo, i);
    if (!inserted) at->second = kAmbiguous;
  }
  std::vector<bool> seen(backup.products.size(), false);

  lb1_.Clear();
  tables::TField& codigoField = tbCadpro_.FieldByName("Codigo");
  tables::TField& descricaoField = tbCadpro_.FieldByName("Descricao");
  tables::TField* rates[4];
  for (std::size_t i = 0; i < 4; ++i) rates[i] = &tbCadpro_.FieldByName(kProductRates[i]);

  tables::TTable::BatchScope batch(tbCadpro_);
  tbCadpro_.First();
  while (!tbCadpro_.Eof()) {
    const std::string storedDescricao = descricaoField.AsString();
    lb1_.Append(storedDescricao);
    lb1_.SelectAndRepaint(lb1_.Count() - 1);
    const std::string storedCodigo = codigoField.AsString();
    const auto found = saved.find(storedCodigo);
    if (found != saved.end() && found->second != kAmbiguous) {
      const ProductBackupRecord& record = backup.products[found->second];
      seen[found->second] = true;
      bool same = true;
      for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> current =
            rates[i]->IsNull() ? std::nullopt : std::optional<double>(rates[i]->AsFloat());
        same = same && SameRate(current, record.rates[i]);
      }
      if (same) {
        ++counters_.productsUnchanged;
      } else {
        tbCadpro_.Edit();
        for (std::size_t i = 0; i < 4; ++i) {
          if (record.rates[i]) {
            rates[i]->SetAsFloat(*record.rates[i]);
          } else {
            rates[i]->SetAsString("");
          }
        }
        tbCadpro_.Post();
        lb2_.Append("RESTAURADO - Prod : " + Trim(storedCodigo) + " - " + Trim(storedDescricao));
        lb2_.SelectLastAndRepaint();
        ++counters_.productsRestored;
      }
    }
    tbCadpro_.Next();
  }

  std::unordered_set<std::string> reported;
  for (std::size_t i = 0; i < backup.products.size(); ++i) {
    const std::string& codigo = backup.products[i].codigo;
    const auto found = saved.find(codigo);
    if (found->second == kAmbiguous) {
      if (reported.insert(codigo).second) {
        lb2_.Append(Trim(codigo) +
                    " n\xE3o restaurado - c\xF3"
                    "digo repetido na tabela de produtos");
        lb2_.SelectLastAndRepaint();
        ++counters_.productsAmbiguous;
      }
    } else if (!seen[i]) {
      lb2_.Append(Trim(codigo) + " n\xE3o restaurado - produto n\xE3o existe mais");
      lb2_.SelectLastAndRepaint();
      ++counters_.productsMissing;
    }
  }
}

}  // namespace update
