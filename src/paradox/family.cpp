#include "paradox/family.h"

#include <algorithm>
#include <map>

#include <system_error>
#include "messages/system_reason.h"

#include "paradox/blocks.h"
#include "paradox/codepage.h"
#include "paradox/errors.h"
#include "paradox/sharing.h"
#include "paradox/store_log_recovery.h"
#include "paradox/tree.h"

namespace paradox {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "X06" / "XG0" style suffixes of secondary index files; the Y partner swaps the first letter.
bool IsIndexSuffix(const std::string& ext, char letter) {
  if (ext.size() != 3 || ext[0] != letter) return false;
  if (ext[1] == 'G') return IsDigit(ext[2]);
  return IsDigit(ext[1]) && IsDigit(ext[2]);
}

void Assign(std::filesystem::path& slot, const std::filesystem::path& found) {
  if (!slot.empty()) {
    throw FileError(
        messages::Say(messages::Id::EngineLetterCase,
                      {{"file", found.string()},
                       {"detail", slot.filename().string() + ", " + found.filename().string()}}));
  }
  slot = found;
}

// "Alpha 20", "Date": a field as a message shows it.
std::string FieldText(const FieldDef& field) {
  std::string text(FieldTypeName(field.type));
  if (field.type == FieldType::Alpha || field.type == FieldType::Bytes)
    text += " " + std::to_string(field.size);
  return text;
}

void CheckSameFields(const Header& a, const Header& b, int count, const std::string& what) {
  for (int i = 0; i < count; ++i) {
    const auto& fa = a.fields[static_cast<std::size_t>(i)];
    const auto& fb = b.fields[static_cast<std::size_t>(i)];
    if (fa.type != fb.type || fa.size != fb.size) {
      throw FormatError(b.label, "field " + std::to_string(i + 1) + " of the " + what +
                                     " does not match the table's");
    }
  }
}

}  // namespace

Family::~Family() { batch.ReleaseQuietly(); }

FamilyPaths FindFamily(const std::filesystem::path& folder, std::string_view fileName) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw FileError(
        messages::Say(messages::Id::EngineFolderNotFound, {{"folder", folder.string()}}));
  }
  std::string base(fileName);
  const std::string upperName = Upper(base);
  if (upperName.size() > 3 && upperName.ends_with(".DB")) base.resize(base.size() - 3);
  const std::string upperBase = Upper(base);

  FamilyPaths paths;
  std::map<std::string, std::filesystem::path> xs;
  std::map<std::string, std::filesystem::path> ys;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || Upper(name.substr(0, dot)) != upperBase) continue;
    const std::string ext = Upper(name.substr(dot + 1));
    if (ext == "DB")
      Assign(paths.db, entry.path());
    else if (ext == "PX")
      Assign(paths.px, entry.path());
    else if (ext == "MB")
      Assign(paths.mb, entry.path());
    else if (IsIndexSuffix(ext, 'X'))
      Assign(xs[ext], entry.path());
    else if (IsIndexSuffix(ext, 'Y'))
      Assign(ys["X" + ext.substr(1)], entry.path());
  }
  if (ec) {
    throw FileError(messages::Say(messages::Id::EngineListFolderFailed,
                                  {{"folder", folder.string()},
                                   {"system", ec.message()},
                                   {"reason", messages::PortugueseReason(ec)}}));
  }
  if (paths.db.empty()) {
    throw FileError(messages::Say(messages::Id::EngineTableNotFound,
                                  {{"file", (folder / (base + ".DB")).string()}}));
  }
  for (auto& [suffix, x] : xs) {
    FamilyPaths::Index index;
    index.suffix = suffix;
    index.x = x;
    if (auto y = ys.find(suffix); y != ys.end()) index.y = y->second;
    paths.indexes.push_back(std::move(index));
  }
  for (const auto& [suffix, y] : ys) {
    if (xs.find(suffix) == xs.end()) paths.lonelyTrees.push_back(y);
  }
  return paths;
}

namespace {

// A file of the family that we may not write while opening it for writing: the whole family is
// then opened again for reading only, as the original engine opens a table it may only read.
class NotWritableError : public FileError {
 public:
  using FileError::FileError;
};

// Opens one file of the family; `table` for the .DB, which carries the table lock.
std::unique_ptr<File> OpenMember(const std::filesystem::path& path, OpenMode mode, TableUse use,
                                 bool table = false) {
  try {
    return table ? OpenTableFile(path, mode, use) : OpenFamilyFile(path, mode, use);
  } catch (const NotWritableError&) {
    throw;
  } catch (const FileError& e) {
    if (mode == OpenMode::ReadOnly) throw;
    // The message without the path: the reason is shown after the table's own name.
    std::string detail = e.what();
    const std::string prefix = path.string() + ": ";
    if (detail.starts_with(prefix)) detail.erase(0, prefix.size());
    if (detail.starts_with("open failed: ")) detail.erase(0, 13);
    std::string reason = e.Wording().FactText("reason");
    if (reason.empty()) reason = e.Wording().Worded(messages::Language::Portuguese);
    throw NotWritableError(
        messages::Say(messages::Id::EngineNotWritable,
                      {{"file", FileLabel(path)}, {"detail", detail}, {"reason", reason}}));
  }
}

SecondaryIndex OpenIndex(Family& family, const FamilyPaths::Index& paths) {
  SecondaryIndex index;
  index.paths = paths;
  index.x = family.files.Open(paths.suffix);
  index.xHeader = ReadHeader(*index.x, false);
  family.files.Arrange(paths.suffix, index.xHeader);
  const Header& db = family.dbHeader;
  const Header& xh = index.xHeader;
  auto damaged = [&](const std::string& what) {
    throw FormatError(xh.label, "damaged secondary index: " + what);
  };
  if (!IsXKind(xh.kind)) damaged("file type " + std::to_string(static_cast<int>(xh.kind)));
  if (!xh.hasExtension || xh.fieldNumbers.size() != static_cast<std::size_t>(xh.numFields)) {
    damaged("no field numbers");
  }
  // The X file names its indexed fields by their 1-based place in the table's current field list.
  // The .DB's own field-number list is not consulted: a table the original engine restructured
  // keeps older numbers there, and its indexes still count places (docs/paradox-format.md).
  // Fields that are not the table's at those places mean the table changed after the index was
  // last built: the index is out of date, the table itself sound.
  const std::string named = xh.indexName.empty() ? "" : "'" + xh.indexName + "' ";
  auto outOfDate = [&](const std::string& what) {
    throw IndexOutOfDateError(xh.label, "the index " + named + "is out of date (" + what + ")");
  };
  const int k = db.keyFields;
  if (db.kind == FileKind::KeyedData) {
    index.indexFields = xh.numFields - 1 - k;
    index.identityFields = k;
    index.hintField = xh.numFields - 1;
    if (xh.keyFields != index.indexFields + k) damaged("key field count disagrees");
  } else {
    // Unkeyed tables: index fields, then record number, block and place in the block.
    index.indexFields = xh.numFields - 3;
    index.identityFields = 1;
    index.hintField = xh.numFields - 2;
    index.hintOffsetField = xh.numFields - 1;
  }
  if (index.indexFields < 1) damaged("no indexed field");
  for (int i = 0; i < index.indexFields; ++i) {
    // The top bit marks a field sorted in descending order.
    const std::uint16_t raw = xh.fieldNumbers[static_cast<std::size_t>(i)];
    const int position = raw & 0x7FFF;
    if ((raw & 0x8000) != 0) index.def.descending = true;
    if (position < 1 || position > db.numFields) {
      outOfDate("it indexes field " + std::to_string(position) + " of a table of " +
                std::to_string(db.numFields) + " fields");
    }
    const auto& tf = db.fields[static_cast<std::size_t>(position - 1)];
    const auto& xf = xh.fields[static_cast<std::size_t>(i)];
    if (tf.type != xf.type || tf.size != xf.size) {
      outOfDate("its field " + std::to_string(i + 1) + " (" + FieldText(xf) +
                ") is not the table's field " + std::to_string(position) + " '" + tf.name + "' (" +
                FieldText(tf) + ")");
    }
    index.def.fields.push_back(position - 1);
  }
  for (int i = 0; i < index.identityFields && db.kind == FileKind::KeyedData; ++i) {
    const auto& tf = db.fields[static_cast<std::size_t>(i)];
    const auto& xf = xh.fields[static_cast<std::size_t>(index.indexFields + i)];
    if (tf.type != xf.type || tf.size != xf.size) outOfDate("its key fields are not the table's");
  }
  const FieldType hintType = xh.fields[static_cast<std::size_t>(index.hintField)].type;
  if (hintType != FieldType::Short) damaged("no block hint field");

  index.def.name = xh.indexName;
  if (index.def.name.empty() && index.indexFields == 1) {
    index.def.name = db.fields[static_cast<std::size_t>(index.def.fields[0])].name;
  }
  index.def.maintained =
      xh.kind == FileKind::SecondaryDataMaintained || xh.kind == FileKind::CompositeDataMaintained;
  index.def.descending = index.def.descending || (xh.indexFlags & kIndexFlagDescending) != 0;
  index.def.unique = (xh.indexFlags & kIndexFlagUnique) != 0;
  const bool composite =
      xh.kind == FileKind::CompositeData || xh.kind == FileKind::CompositeDataMaintained;
  index.def.caseInsensitive = composite && (xh.indexFlags & kIndexFlagCase) != 0;

  if (!paths.y.empty()) {
    index.y = family.files.Open(TreeTag(paths.suffix));
    index.yHeader = ReadHeader(*index.y, false);
    family.files.Arrange(TreeTag(paths.suffix), *index.yHeader);
    const Header& yh = *index.yHeader;
    if (!IsTreeKind(yh.kind) || yh.kind == FileKind::PrimaryIndex) {
      throw FormatError(yh.label, "not a secondary index tree");
    }
    const int treeFields = index.indexFields + (db.kind == FileKind::KeyedData ? k : 0);
    if (yh.numFields < 1 || yh.numFields > xh.numFields) {
      throw FormatError(yh.label, "field count disagrees with " + xh.label);
    }
    CheckSameFields(xh, yh, std::min(treeFields, yh.numFields), "index tree");
  }
  return index;
}

// What can still be said of an index OpenIndex refused: its name and kind, when its header reads.
UnreadableIndex DescribeUnreadable(FamilyFiles& files, const FamilyPaths::Index& paths,
                                   std::string problem, bool outOfDate) {
  UnreadableIndex out;
  out.paths = paths;
  out.name = paths.x.filename().string();
  out.problem = std::move(problem);
  out.outOfDate = outOfDate;
  try {
    const Header h = ReadHeader(*files.Open(paths.suffix), false);
    if (!h.indexName.empty()) out.name = h.indexName;
    out.maintained = !(h.kind == FileKind::SecondaryData || h.kind == FileKind::CompositeData);
  } catch (const Error&) {
    // Nothing more to learn (its header is damaged too, or the file went away meanwhile): it
    // stays named after its file and counted as maintained.
  }
  return out;
}

}  // namespace

namespace {

// A change interrupted by the death of its writer: completed when we may write (under the write
// lock, so never one a live writer is still making), otherwise read as if it were complete (every
// file of the family is then read through its log).
void MeetInterruptedStore(Family& family, OpenMode mode, ReadGuard& readLock) {
  std::shared_ptr<StoreLog> log = FindStoreLog(*family.db);
  if (!log) return;
  const auto open = [&](const std::string& tag) { return family.files.Open(tag); };
  if (mode != OpenMode::ReadOnly) {
    readLock.Release();
    {
      WriteGuard writeLock(*family.db);
      CompleteInterruptedStore(*family.db, open);
    }
    readLock.Take();
    return;
  }
  // Not ours to read around when it does not fit: the ordinary checks report what the files hold.
  if (!LogFitsFiles(*log, open)) return;
  family.files.ReadThrough(log);
  family.db = family.files.Of("DB");
}

// The path of the file of `tag`; empty when the family has none.
std::filesystem::path PathOf(const FamilyPaths& paths, std::string_view tag) {
  if (tag == "DB") return paths.db;
  if (tag == "PX") return paths.px;
  if (tag == "MB") return paths.mb;
  for (const auto& index : paths.indexes) {
    if (tag == index.suffix) return index.x;
    if (tag == TreeTag(index.suffix)) return index.y;
  }
  return {};
}

}  // namespace

namespace {

// The block chain (numbers inside the file, no loop, the records adding up to the header's count)
// and, in a keyed table, the primary index's leaves naming its blocks that hold records, in order,
// with their counts.
void CheckChainAgainstIndex(Family& family) {
  const Header& db = family.dbHeader;
  auto chain = WalkChain(*family.db, db, family.keyBytes);
  // Empty blocks (an emptied table keeps its first one) have no index entry.
  std::erase_if(chain, [](const ChainLink& link) { return link.records == 0; });
  if (family.px) {
    std::vector<std::string> problems;
    const auto leaves = CollectLeaves(*family.px, *family.pxHeader, db.fileBlocks, problems);
    if (problems.empty()) {
      if (leaves.size() != chain.size()) {
        problems.push_back(family.pxHeader->label + ": " + std::to_string(leaves.size()) +
                           " index entries for " + std::to_string(chain.size()) + " blocks");
      } else {
        for (std::size_t i = 0; i < chain.size() && problems.empty(); ++i) {
          if (leaves[i].child != chain[i].block || leaves[i].count != chain[i].records) {
            problems.push_back(family.pxHeader->label + ": entry " + std::to_string(i + 1) +
                               " does not match block " + std::to_string(chain[i].block));
          }
        }
      }
    }
    if (!problems.empty()) {
      throw FormatError(db.label,
                        "the primary index disagrees with the table: " + problems.front());
    }
  }
}

// Opens the family with every file in `mode`; `readOnlyReason` says why a family that could have
// been written is opened for reading only.
std::unique_ptr<Family> OpenFamilyAs(const std::filesystem::path& folder, std::string_view fileName,
                                     Access access, bool keepReadLock, bool chainByFirstPass,
                                     OpenMode mode, std::string readOnlyReason) {
  auto family = std::make_unique<Family>();
  family->paths = FindFamily(folder, fileName);
  family->access = access;
  const TableUse use = access == Access::Exclusive    ? TableUse::Sole
                       : access == Access::SoleWriter ? TableUse::SoleWriter
                                                      : TableUse::Shared;
  family->files.OpenWith(
      [paths = &family->paths, mode, use](const std::string& tag) -> std::unique_ptr<File> {
        const std::filesystem::path path = PathOf(*paths, tag);
        if (path.empty()) return nullptr;
        return OpenMember(path, mode, use, tag == "DB");
      });
  family->db = family->files.Open("DB");
  auto readLock = std::make_shared<ReadGuard>(*family->db);
  MeetInterruptedStore(*family, mode, *readLock);
  family->dbHeader = ReadHeader(*family->db);
  Header& db = family->dbHeader;
  family->files.Arrange("DB", db, BatchDbMemory());
  if (!IsDataKind(db.kind)) {
    throw FormatError(db.label,
                      "not a table (file type " + std::to_string(static_cast<int>(db.kind)) + ")");
  }
  family->readOnly = mode == OpenMode::ReadOnly || db.writeProtected;
  if (mode == OpenMode::ReadOnly) {
    family->readOnlyReason = std::move(readOnlyReason);
  } else if (db.writeProtected) {
    family->readOnlyReason = "the table is write-protected";
  }
  family->textCodePage = TextCodePage(db.codePage, db.sortOrderName);
  for (int i = 0; i < db.keyFields; ++i) {
    family->keyBytes += RecordWidth(db.fields[static_cast<std::size_t>(i)]);
  }
  family->fieldOffsets = FieldOffsets(db.fields);

  if (db.kind == FileKind::KeyedData) {
    if (family->paths.px.empty()) {
      // Without its primary index a keyed table can still be read in stored order (which is key
      // order), but nothing may be written to it.
      if (access != Access::Read) {
        throw FormatError(db.label, "the primary index (.PX) is missing");
      }
    } else {
      family->px = family->files.Open("PX");
      family->pxHeader = ReadHeader(*family->px, false);
      family->files.Arrange("PX", *family->pxHeader);
      const Header& px = *family->pxHeader;
      if (px.kind != FileKind::PrimaryIndex || px.numFields != db.keyFields) {
        throw FormatError(px.label, "not the primary index of " + db.label);
      }
      CheckSameFields(db, px, db.keyFields, "primary index");
    }
  }
  family->mb = family->files.Open("MB");

  if (chainByFirstPass && family->px) {
    std::vector<std::string> problems;
    const auto leaves = CollectLeaves(*family->px, *family->pxHeader, db.fileBlocks, problems);
    std::int64_t records = 0;
    Family::PendingChain pending;
    for (const TreeEntry& leaf : leaves) {
      records += leaf.count;
      pending.blocks.emplace_back(leaf.child, leaf.count);
    }
    if (problems.empty() && records == db.numRecords) {
      family->pendingChain = std::move(pending);
    } else {
      CheckChainAgainstIndex(*family);  // says what the chain itself holds
    }
  } else {
    CheckChainAgainstIndex(*family);
  }

  for (const auto& indexPaths : family->paths.indexes) {
    try {
      family->indexes.push_back(OpenIndex(*family, indexPaths));
    } catch (const FormatError& e) {
      // One index we cannot read must not hide the table: it is read and checked without it,
      // and its files are closed.
      const bool outOfDate = dynamic_cast<const IndexOutOfDateError*>(&e) != nullptr;
      family->unreadableIndexes.push_back(
          DescribeUnreadable(family->files, indexPaths, e.what(), outOfDate));
      family->files.Close(indexPaths.suffix);
      family->files.Close(TreeTag(indexPaths.suffix));
    }
  }

  TableInfo& info = family->info;
  info.fileVersion = db.fileVersion;
  info.level = db.Level();
  info.blockSize = db.blockSize;
  info.headerSize = db.headerSize;
  info.recordCount = db.numRecords;
  info.codePage = db.codePage;
  info.sortOrderByte = db.sortOrder;
  info.sortOrderName = db.sortOrderName;
  info.internalName = db.tableName;
  info.keyFields = db.keyFields;
  info.writeProtected = db.writeProtected;
  info.fields = db.fields;
  info.blobFileMissing =
      family->mb == nullptr && std::any_of(db.fields.begin(), db.fields.end(),
                                           [](const FieldDef& f) { return IsBlob(f.type); });
  for (const auto& index : family->indexes) info.indexes.push_back(index.def);
  for (const auto& index : family->unreadableIndexes)
    info.unreadableIndexes.push_back({index.name, index.problem});
  if (keepReadLock) family->readLock = std::move(readLock);
  return family;
}

}  // namespace

std::unique_ptr<Family> OpenFamily(const std::filesystem::path& folder, std::string_view fileName,
                                   Access access, bool keepReadLock, bool chainByFirstPass) {
  if (access == Access::Read) {
    return OpenFamilyAs(folder, fileName, access, keepReadLock, chainByFirstPass,
                        OpenMode::ReadOnly, "the table was opened for reading only");
  }
  std::string reason;
  try {
    return OpenFamilyAs(folder, fileName, access, keepReadLock, chainByFirstPass,
                        OpenMode::ReadWrite, "");
  } catch (const NotWritableError& e) {
    reason = e.what();
  }
  // Whatever the first attempt held (its table lock, its memory) is given up by now.
  return OpenFamilyAs(folder, fileName, access, keepReadLock, chainByFirstPass, OpenMode::ReadOnly,
                      reason);
}

void Family::CheckChain() {
  if (!pendingChain) return;
  pendingChain.reset();
  // Read under the region, as at opening: no change of another writer is half-made meanwhile.
  std::optional<ReadGuard> guard;
  if (!RegionHeld()) guard.emplace(*db);
  try {
    RefreshHeaders();
    CheckChainAgainstIndex(*this);
  } catch (...) {
    // Still not known: every later pass and change asks again.
    pendingChain = PendingChain{};
    pendingChain->failed = true;
    throw;
  }
}

void Family::ChainPassStarts(const void* pass, const DataBlock* block) {
  if (!pendingChain) return;
  if (pendingChain->failed) return CheckChain();
  pendingChain->pass = pass;
  pendingChain->met = 0;
  if (block != nullptr) {
    ChainPassMeets(pass, *block);
  } else {
    ChainPassEnds(pass);
  }
}

void Family::ChainPassMeets(const void* pass, const DataBlock& block) {
  if (!pendingChain) return;
  if (pendingChain->failed) return CheckChain();
  if (pendingChain->pass != pass) return;
  PendingChain& chain = *pendingChain;
  if (chain.met < chain.blocks.size() && chain.blocks[chain.met].first == block.number &&
      chain.blocks[chain.met].second == block.records) {
    ++chain.met;
    return;
  }
  // Not the order the index lists (a record moved meanwhile, or a damaged chain): the whole check,
  // which tells which.
  CheckChain();
}

void Family::ChainPassEnds(const void* pass) {
  if (!pendingChain) return;
  if (pendingChain->failed) return CheckChain();
  if (pendingChain->pass != pass) return;
  if (pendingChain->met == pendingChain->blocks.size()) {
    pendingChain.reset();
    return;
  }
  CheckChain();
}

void Family::RefreshHeaders() {
  // Called before every positioned read, and mostly nothing has changed since the last.
  files.Refresh("DB", dbHeader, true, [&](const Header& fresh) {
    if (fresh.fields.size() != dbHeader.fields.size() || fresh.recordSize != dbHeader.recordSize ||
        fresh.keyFields != dbHeader.keyFields || fresh.blockSize != dbHeader.blockSize) {
      throw FormatError(
          messages::Say(messages::Id::EngineStructureChanged, {{"file", fresh.label}}));
    }
  });
  info.recordCount = dbHeader.numRecords;
  if (px && pxHeader) files.Refresh("PX", *pxHeader, false);
}

namespace {

void RefreshIndexHeaders(FamilyFiles& files, SecondaryIndex& index) {
  files.Refresh(index.paths.suffix, index.xHeader, false, [&](const Header& fresh) {
    if (fresh.recordSize != index.xHeader.recordSize ||
        fresh.numFields != index.xHeader.numFields) {
      throw FormatError(fresh.label, "the index's structure changed while it was open");
    }
  });
  if (index.y && index.yHeader) files.Refresh(TreeTag(index.paths.suffix), *index.yHeader, false);
}

}  // namespace

void Family::RefreshHeaders(SecondaryIndex& index) {
  RefreshHeaders();
  RefreshIndexHeaders(files, index);
}

void Family::RefreshAllHeaders() {
  RefreshHeaders();
  for (auto& index : indexes) RefreshIndexHeaders(files, index);
}

}  // namespace paradox
