/*
 * Copies the layout of an existing table into a new empty table inside a randomly named temporary
 * folder. Both constructors obtain a TableInfo and hand it to Make, which creates the folder, then
 * the table, and removes the folder if either step fails. From then on the object owns the folder,
 * and its destructor deletes it with everything in it.
 */
#include "tables/scratch_table.h"

#include <exception>
#include <optional>
#include <random>
#include <system_error>

#include "paradox/table.h"
#include "tables/database_location.h"
#include "tables/errors.h"
#include "text/cp1252.h"

namespace tables {
namespace {

// Carries over only what describes the structure; the record count stays behind, since the new
// table starts empty.
paradox::TableSchema LayoutOf(const paradox::TableInfo& info) {
  paradox::TableSchema schema;
  schema.fields = info.fields;
  schema.keyFields = info.keyFields;
  schema.indexes = info.indexes;
  schema.level = info.level;
  schema.blockSize = info.blockSize;
  // Tables without a sort order name are byte ordered; those without a code page are read as 437.
  schema.sortOrder = info.sortOrderName.empty() ? "ascii" : info.sortOrderName;
  schema.codePage = info.codePage > 0 ? info.codePage : 437;
  return schema;
}

std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

ScratchTable::ScratchTable(const std::string& databaseName, const std::string& tableName) try {
  paradox::TableInfo layout;
  {
    // The opened table is a temporary: its Info is copied into `layout` and the table is gone by
    // the end of that statement, before the scratch table is made.
    const auto folder = ResolveDatabaseFolder(databaseName, tableName, DefaultAliasFiles());
    layout = paradox::Table::Open(folder, tableName, paradox::Access::Read)->Info();
  }
  Make(layout, tableName);
} catch (...) {
  TranslateEngineFailure();
}

ScratchTable::ScratchTable(const paradox::TableInfo& layout, const std::string& tableName) try {
  Make(layout, tableName);
} catch (...) {
  TranslateEngineFailure();
}

void ScratchTable::Make(const paradox::TableInfo& info, const std::string& tableName) {
  const paradox::TableSchema layout = LayoutOf(info);
  std::random_device random;
  folder_ = std::filesystem::temp_directory_path() /
            ("pelmarin-dry-run-" + std::to_string(random()) + std::to_string(random()));
  try {
    std::filesystem::create_directories(folder_);
    // The folder serves as a database name, which the table components take in Windows-1252, so a
    // path with no such form cannot be used.
    const std::optional<std::string> name = text::Utf8ToCp1252(Utf8Text(folder_));
    if (!name) {
      throw TableError(
          messages::Say(messages::Id::TablesTemporaryFolderName, {{"folder", Utf8Text(folder_)}}));
    }
    databaseName_ = *name;
    paradox::Table::Create(folder_, tableName, layout);
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the folder has to be removed
    // here. The error code keeps a failed removal from replacing the original failure.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

ScratchTable::~ScratchTable() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tables
