#pragma once

#include <filesystem>
#include <string>

namespace paradox {
struct TableInfo;
}

namespace tables {

// An empty table with the layout of a database's table (fields, keys, indexes, level, block size,
// sort order, code page), in a new temporary folder that goes with it: what it stores, refuses and
// finds is what the database's table would, and the database is never written. A dry run fills
// one in place of the shop's table.
class ScratchTable {
 public:
  // Reads the layout of `tableName` in the database `databaseName` (as the table components take
  // it), then makes the folder and the table; a failure leaves no folder behind.
  ScratchTable(const std::string& databaseName, const std::string& tableName);
  // The same with the layout of a table already open (TTable::StoredInfo), read no second time.
  ScratchTable(const paradox::TableInfo& layout, const std::string& tableName);
  ~ScratchTable();
  ScratchTable(const ScratchTable&) = delete;
  ScratchTable& operator=(const ScratchTable&) = delete;

  // The folder, as a database name the table components take (Windows-1252).
  const std::string& DatabaseName() const { return databaseName_; }

 private:
  void Make(const paradox::TableInfo& layout, const std::string& tableName);

  std::filesystem::path folder_;
  std::string databaseName_;
};

}  // namespace tables
