#include "cli/dump_command.h"
#include "cli/operator_language.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/console_lists.h"
#include "cli/table_command.h"
#include "cli/value_text.h"
#include "paradox/errors.h"
#include "paradox/table.h"
#include "text/cp1252.h"
#include "text/path_text.h"

namespace cli {
namespace {

struct DumpOptions {
  TableArgument table;
  std::string index;
};

int RunDump(const DumpOptions& options) {
  const std::filesystem::path path(options.table.path);
  auto table = paradox::Table::Open(path.parent_path().empty() ? "." : path.parent_path(),
                                    path.filename().string(), paradox::Access::Read);
  const auto& fields = table->Info().fields;
  const auto index = text::Utf8ToCp1252(options.index);
  if (!index) {
    throw paradox::Error(
        messages::Say(messages::Id::CliIndexNameNotCp1252, {{"index", options.index}}));
  }
  auto cursor = table->OpenCursor(*index);
  // Without its .MB a table still has every other column to show, as other readers show it; each
  // value that lives there is marked, and the note says which columns and why.
  std::string blobMark;
  if (table->Info().blobFileMissing) {
    const std::string mbName = text::PathText(table->DbPath().stem()) + ".MB";
    blobMark = messages::Say(messages::Id::CliDumpBlobNotRead, {{"file", mbName}})
                   .Worded(OperatorLanguage());
    std::string names;
    for (const auto& field : fields) {
      if (!paradox::IsBlob(field.type)) continue;
      names += (names.empty() ? "" : ", ") + field.name;
    }
    std::cout.flush();
    WriteLine(stderr, messages::Say(messages::Id::CliDumpBlobFileMissing,
                                    {{"file", mbName}, {"fields", names}, {"mark", blobMark}})
                          .Worded(OperatorLanguage()));
    blobMark = text::Cp1252ToUtf8(blobMark);
  }
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(text::Cp1252ToUtf8(fields[i].name));
  }
  std::cout << line << "\r\n";
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    line.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ',';
      // Text straight from the table's code page: Windows-1252 cannot hold every table's letters.
      const auto type = fields[i].type;
      const bool text = type == paradox::FieldType::Alpha || type == paradox::FieldType::Memo ||
                        type == paradox::FieldType::FormattedMemo;
      const int field = static_cast<int>(i);
      try {
        line += CsvField(text ? table->TextAsUtf8(cursor->Record(), field)
                              : ValueText(table->Get(cursor->Record(), field)));
      } catch (const paradox::FormatError&) {
        // Only a BLOB kept in the missing .MB is marked; any other damage stops the dump.
        if (blobMark.empty() || !paradox::IsBlob(type)) throw;
        line += CsvField(blobMark);
      }
    }
    std::cout << line << "\r\n";
  }
  return 0;
}

}  // namespace

void AddDumpCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand("dump", HelpText(messages::Id::HelpDump));
  auto options = std::make_shared<DumpOptions>();
  AddTableArgument(*command, options->table);
  command->add_option("--index", options->index, HelpText(messages::Id::HelpDumpIndex));
  command->callback([options] {
    RunTableCommand([&] {
      NoteRetailSystem(options->table);
      return RunDump(*options);
    });
  });
}

}  // namespace cli
