#include "update/undo_snapshot.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "tables/table.h"
#include "update/table_fields.h"

namespace update {
namespace {

// Reads `key` and the four rate fields of every record of `table` in the order of `indexName`.
template <typename Record>
std::vector<Record> ReadAll(tables::TTable& table, const char* indexName, const char* key,
                            const char* const (&rateNames)[4],
                            const std::function<void()>& stillWorking,
                            std::string* stored = nullptr) {
  tables::TField& keyField = table.FieldByName(key);
  tables::TField* rates[4];
  for (std::size_t i = 0; i < 4; ++i) rates[i] = &table.FieldByName(rateNames[i]);
  const std::string previousIndex = table.IndexName();
  std::vector<Record> records;
  // Grown record by record, the copies of a large table's list cost a fifth of this pass.
  records.reserve(static_cast<std::size_t>(std::max<std::int64_t>(table.RecordCount(), 0)));
  tables::TTable::BatchScope batch(table);
  table.SetIndexName(indexName);
  for (table.First(); !table.Eof(); table.Next()) {
    Record record;
    if constexpr (std::is_same_v<Record, NcmBackupRecord>) {
      record.code = keyField.AsString();
    } else {
      record.codigo = keyField.AsString();
    }
    for (std::size_t i = 0; i < 4; ++i) {
      if (!rates[i]->IsNull()) record.rates[i] = rates[i]->AsFloat();
    }
    records.push_back(std::move(record));
    if (stored != nullptr) stored->append(table.CurrentStoredRecord());
    if (stillWorking && records.size() % 256 == 0) stillWorking();
  }
  table.SetIndexName(previousIndex);
  return records;
}

}  // namespace

UndoBackup TakeUndoSnapshot(tables::TTable& tbCadNCM, tables::TTable& tbCadpro,
                            const std::function<void()>& stillWorking, std::string* ncmStored) {
  UndoBackup backup;
  if (ncmStored != nullptr) ncmStored->clear();
  backup.ncm = ReadAll<NcmBackupRecord>(tbCadNCM, kPrimaryIndex, "CodigoNCM", kNcmRates,
                                        stillWorking, ncmStored);
  // Stored order: every data block read once, front to back, whatever order the walk uses later.
  backup.products =
      ReadAll<ProductBackupRecord>(tbCadpro, kPrimaryIndex, "Codigo", kProductRates, stillWorking);
  return backup;
}

}  // namespace update
