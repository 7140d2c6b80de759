#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/header.h"
#include "paradox/header_check.h"
#include "paradox/new_family.h"
#include "paradox/os_file.h"
#include "paradox/sharing.h"
#include "paradox/sorted_file.h"
#include "paradox/table.h"

// Emptying a table whose files cannot be opened: nothing of the old blocks is read, only headers,
// so no damage in them can stop it.
namespace paradox {
namespace {

// The layout a readable header describes, for a primary index made to match it.
TableSchema LayoutOf(const Header& db) {
  TableSchema schema;
  schema.fields = db.fields;
  schema.keyFields = db.keyFields;
  schema.level = db.Level();
  schema.blockSize = db.blockSize;
  schema.sortOrder = db.sortOrderName;
  if (db.codePage != 0) schema.codePage = db.codePage;
  return schema;
}

// The header of `file` when it reads as one of `kind`; nothing when it is damaged, a field holding
// a value the original engine never writes included (kept, it would be rebuilt into the new files).
std::optional<Header> ReadableHeader(File& file, bool dataFile) {
  try {
    Header header = ReadHeader(file, dataFile);
    std::vector<std::string> problems, notes;
    CheckHeaderFields(header, problems, notes);
    if (!problems.empty()) return std::nullopt;
    if (dataFile ? IsDataKind(header.kind) : header.kind == FileKind::PrimaryIndex) return header;
  } catch (const FormatError&) {
    // Damaged: a new header takes its place.
  }
  return std::nullopt;
}

// Cuts `file` to a new header's bytes: the header first, so that a file cut short meanwhile
// still starts with a whole one.
void ReplaceWith(File& file, const std::vector<std::uint8_t>& header) {
  file.WriteAt(0, header);
  file.Truncate(header.size());
  file.Sync();
}

}  // namespace

void Table::Rebuild(const std::filesystem::path& folder, std::string_view fileName,
                    const TableSchema& layout) {
  const FamilyPaths paths = FindFamily(folder, fileName);
  auto db = OpenTableFile(paths.db, OpenMode::ReadWrite, TableUse::Sole);
  // A password-protected table is refused here (PasswordError), as by every open: its header
  // would be rewritten without the password.
  std::optional<Header> dbHeader = ReadableHeader(*db, true);
  const TableSchema schema = dbHeader ? LayoutOf(*dbHeader) : layout;
  const std::string dbName = paths.db.filename().string();
  const bool keyed = schema.keyFields > 0;
  // New headers are made only for files whose own cannot be kept: a kept .DB header that Create
  // would not make (an original-engine table of level 3, say) still rebuilds when its .PX can stay.
  std::vector<NewFile> made;
  auto newFiles = [&]() -> const std::vector<NewFile>& {
    if (made.empty()) made = NewFamilyFiles(folder, dbName, schema);
    return made;
  };
  int keyWidth = 0;
  for (int i = 0; i < schema.keyFields; ++i) {
    keyWidth += RecordWidth(schema.fields[static_cast<std::size_t>(i)]);
  }

  // Every file is opened, and every header read, before the first write: a refusal changes
  // nothing.
  std::unique_ptr<File> px;
  std::optional<Header> pxHeader;
  bool pxNew = false;
  if (keyed) {
    if (paths.px.empty()) {
      pxNew = true;  // made once nothing else can refuse
    } else {
      px = OpenFamilyFile(paths.px, OpenMode::ReadWrite, TableUse::Sole);
      pxHeader = ReadableHeader(*px, false);
      // Kept only when it indexes the .DB's key as a new one would: the same entries, blocks and
      // key fields.
      if (pxHeader &&
          (pxHeader->recordSize != keyWidth + 6 || pxHeader->blockSize != schema.blockSize ||
           pxHeader->numFields != schema.keyFields || !dbHeader)) {
        pxHeader.reset();
      }
    }
  }
  struct IndexFile {
    std::unique_ptr<File> file;
    Header header;
  };
  std::vector<IndexFile> indexes;
  for (const auto& index : paths.indexes) {
    for (const auto& path : {index.x, index.y}) {
      if (path.empty()) continue;
      IndexFile opened{OpenFamilyFile(path, OpenMode::ReadWrite, TableUse::Sole), {}};
      try {
        opened.header = ReadHeader(*opened.file, false);
      } catch (const FormatError& e) {
        throw FormatError(
            Stated(messages::Id::EngineDamaged, std::string(e.what()) + "; " + dbName +
                                                    " cannot be rebuilt while a secondary index of "
                                                    "it is damaged; nothing was written"));
      }
      indexes.push_back(std::move(opened));
    }
  }

  if (!dbHeader || (keyed && !pxHeader)) newFiles();
  if (pxNew) px = OpenFamilyFile(folder / made[1].name, OpenMode::CreateNew, TableUse::Sole);

  // The .DB first: once it is empty, what its indexes still say can only be rebuilt, never read
  // as records.
  if (dbHeader) {
    EmptyFile(*db, *dbHeader);
    db->Sync();
  } else {
    ReplaceWith(*db, made[0].bytes);
  }
  if (px) {
    if (pxHeader) {
      EmptyFile(*px, *pxHeader);
      px->Sync();
    } else {
      ReplaceWith(*px, made[1].bytes);
    }
  }
  for (IndexFile& index : indexes) {
    EmptyFile(*index.file, index.header);
    index.file->Sync();
  }
  if (pxNew) SyncDirectory(folder);
}

}  // namespace paradox
