#include "update/undo_snapshot.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "tables/table.h"
#include "update/table_fields.h"

namespace update {
namespace {

// Appends `key` and the four rate fields of the current record of `table` to `records`, for
// every record of a pass.
template <typename Records, typename Record = typename Records::value_type>
std::function<void()> Gather(tables::TTable& table, Records& records, const char* key,
                             const char* const (&rateNames)[4],
                             const std::function<void()>& stillWorking, std::string* stored) {
  tables::TField* keyField = &table.FieldByName(key);
  std::array<tables::TField*, 4> rates{};
  for (std::size_t i = 0; i < 4; ++i) rates[i] = &table.FieldByName(rateNames[i]);
  records.clear();
  // Grown record by record, the copies of a large table's list cost a fifth of this pass.
  records.reserve(static_cast<std::size_t>(std::max<std::int64_t>(table.RecordCount(), 0)));
  if (stored != nullptr) stored->clear();
  return [&table, &records, keyField, rates, stillWorking, stored] {
    Record record;
    if constexpr (std::is_same_v<Record, NcmBackupRecord>) {
      record.code = keyField->AsString();
    } else {
      record.codigo = keyField->AsString();
    }
    for (std::size_t i = 0; i < 4; ++i) {
      if (!rates[i]->IsNull()) record.rates[i] = rates[i]->AsFloat();
    }
    records.push_back(std::move(record));
    if (stored != nullptr) stored->append(table.CurrentStoredRecord());
    if (stillWorking && records.size() % 256 == 0) stillWorking();
  };
}

// Every record of `table` in the order of `indexName`, through `step`.
void ReadAll(tables::TTable& table, const char* indexName, const std::function<void()>& step) {
  const std::string previousIndex = table.IndexName();
  tables::TTable::BatchScope batch(table);
  table.SetIndexName(indexName);
  for (table.First(); !table.Eof(); table.Next()) step();
  table.SetIndexName(previousIndex);
}

}  // namespace

std::function<void()> GatherNcmRecords(tables::TTable& tbCadNCM,
                                       std::vector<NcmBackupRecord>& records,
                                       const std::function<void()>& stillWorking,
                                       std::string* stored) {
  return Gather(tbCadNCM, records, "CodigoNCM", kNcmRates, stillWorking, stored);
}

std::function<void()> GatherProductRecords(tables::TTable& tbCadpro, ProductBackupRecords& records,
                                           const std::function<void()>& stillWorking) {
  return Gather(tbCadpro, records, "Codigo", kProductRates, stillWorking, nullptr);
}

UndoBackup TakeUndoSnapshot(tables::TTable& tbCadNCM, tables::TTable& tbCadpro,
                            const std::function<void()>& stillWorking, std::string* ncmStored) {
  UndoBackup backup;
  ReadAll(tbCadNCM, kPrimaryIndex, GatherNcmRecords(tbCadNCM, backup.ncm, stillWorking, ncmStored));
  // Stored order: every data block read once, front to back, whatever order the walk uses later.
  ReadAll(tbCadpro, kPrimaryIndex, GatherProductRecords(tbCadpro, backup.products, stillWorking));
  return backup;
}

}  // namespace update
