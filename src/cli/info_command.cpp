/*
 * Prints what a table's TableInfo says about its format, key, fields and indexes. RunInfo opens
 * the table for reading and prints from that structure without going through the records, using
 * FieldList to turn field positions into names for both the key and the indexes. The callback runs
 * it inside RunTableCommand, after NoteRetailSystem.
 */
#include "cli/info_command.h"
#include "cli/operator_language.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/table_command.h"
#include "paradox/table.h"
#include "text/cp1252.h"

namespace cli {
namespace {

std::string Text(const std::string& cp1252) { return text::Cp1252ToUtf8(cp1252); }

// Positions count from 0 and must lie within info.fields: {0, 2} gives the first and third names
// joined by a comma. An empty list gives an empty string.
std::string FieldList(const paradox::TableInfo& info, const std::vector<int>& fields) {
  std::string out;
  for (int f : fields) {
    if (!out.empty()) out += ", ";
    out += Text(info.fields[static_cast<std::size_t>(f)].name);
  }
  return out;
}

int RunInfo(const TableArgument& table) {
  const std::filesystem::path path(table.path);
  // A bare file name has no parent path, so the current folder is used; "data/X.DB" is split into
  // "data" and "X.DB".
  auto opened = paradox::Table::Open(path.parent_path().empty() ? "." : path.parent_path(),
                                     path.filename().string(), paradox::Access::Read);
  const paradox::TableInfo& info = opened->Info();
  char sortByte[8];
  // Padded to two hex digits, so 11 prints as 0x0B.
  std::snprintf(sortByte, sizeof sortByte, "0x%02X", info.sortOrderByte);
  std::cout << "Table: " << opened->DbPath().filename().string() << "\n"
            << "Level: " << info.level << " (file version " << info.fileVersion << ")\n"
            << "Block size: " << info.blockSize << "\n"
            << "Records: " << info.recordCount << "\n"
            << "Code page: "
            << (info.codePage == 0 ? std::string("none") : std::to_string(info.codePage)) << "\n"
            << "Sort order: " << (info.sortOrderName.empty() ? "(none)" : Text(info.sortOrderName))
            << " (" << sortByte << ")\n"
            << "Internal name: " << Text(info.internalName) << "\n"
            << "Write-protected: " << (info.writeProtected ? "yes" : "no") << "\n";
  std::vector<int> key;
  // The key is made of the leading fields, so a count alone describes it: 2 means positions 0 and
  // 1, and 0 means no key.
  for (int i = 0; i < info.keyFields; ++i) key.push_back(i);
  std::cout << "Key fields: " << (key.empty() ? std::string("(none)") : FieldList(info, key))
            << "\n";
  std::cout << "Fields:\n";
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    // Numbered from 1 for the reader, while FieldList takes positions from 0.
    std::cout << "  " << (i + 1) << " " << Text(f.name) << " " << paradox::FieldTypeName(f.type);
    // For a BCD field the size is its number of decimals, so it is labelled to keep it from being
    // read as a width.
    if (f.type == paradox::FieldType::Bcd) {
      std::cout << " " << f.size << " decimals";
    } else {
      std::cout << " " << f.size;
    }
    std::cout << "\n";
  }
  // "(none)" needs both lists empty; a table whose only index is unreadable still has one to list.
  std::cout << "Indexes:"
            << (info.indexes.empty() && info.unreadableIndexes.empty() ? " (none)" : "") << "\n";
  for (const auto& index : info.indexes) {
    std::cout << "  " << Text(index.name) << ": " << FieldList(info, index.fields) << "; "
              << (index.maintained ? "maintained" : "not maintained") << ", "
              << (index.descending ? "descending" : "ascending") << (index.unique ? ", unique" : "")
              << (index.caseInsensitive ? ", case-insensitive" : "") << "\n";
  }
  // An unreadable index is listed with its problem and does not change the exit code, which stays
  // 0.
  for (const auto& index : info.unreadableIndexes) {
    std::cout << "  " << Text(index.name) << ": unreadable (" << index.problem << ")\n";
  }
  return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("info", HelpText(messages::Id::HelpInfo));
  auto table = std::make_shared<TableArgument>();
  AddTableArgument(*command, *table);
  // Capturing the pointer by value keeps the argument alive until parsing runs the callback, after
  // this function has returned.
  command->callback([table] {
    RunTableCommand([&] {
      NoteRetailSystem(*table);
      return RunInfo(*table);
    });
  });
}

}  // namespace cli
