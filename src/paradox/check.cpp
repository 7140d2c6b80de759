#include "paradox/check.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "paradox/blob.h"
#include "paradox/blocks.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/field_codec.h"
#include "paradox/header_check.h"
#include "paradox/index_key.h"
#include "paradox/key_order.h"
#include "paradox/table.h"
#include "paradox/tree.h"

namespace paradox {
namespace {

// The name of the other file of an index's pair: CADPRO.XG0 for CADPRO.YG0 and the reverse, in the
// letter case the file has.
std::string PartnerName(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return name;
  char& letter = name[dot + 1];
  const bool lower = letter == 'x' || letter == 'y';
  const bool isX = letter == 'x' || letter == 'X';
  letter = isX ? (lower ? 'y' : 'Y') : (lower ? 'x' : 'X');
  return name;
}

// Whether two keys may be compared byte-wise under the file's sort order. (The entries of a
// case-insensitive index hold folded text, which a byte-ordered sort keeps in byte order.)
bool ComparableKeys(const Ordering& ordering, std::span<const std::uint8_t> a,
                    std::span<const std::uint8_t> b) {
  return ByteOrderIsExact(ordering, a) && ByteOrderIsExact(ordering, b);
}

struct Checker {
  Family& family;
  std::vector<std::string>& problems;
  std::vector<std::string>* notes;

  void Problem(const std::string& line) { problems.push_back(line); }
  void Note(const std::string& line) {
    if (notes != nullptr) notes->push_back(line);
  }

  // Walks a data file's chain block by block, calling `visit` for every record; checks links.
  // Returns which blocks the chain reached (indexed by block number).
  template <typename Visit>
  std::vector<bool> Walk(File& file, const Header& h, Visit visit) {
    struct Records {
      Checker& checker;
      File& file;
      const Header& h;
      Visit& visit;
      DataBlock block;

      std::optional<BlockHeader> Read(std::uint16_t b, std::uint16_t, bool again) {
        if (b > h.fileBlocks || again) {
          checker.Problem(h.label + ": the block chain " +
                          (b > h.fileBlocks ? "leaves the file" : "loops") + " at block " +
                          std::to_string(b));
          return std::nullopt;
        }
        try {
          block = ReadBlock(file, h, b);
        } catch (const Error& e) {
          checker.Problem(e.what());
          return std::nullopt;
        }
        return BlockHeader{block.next, block.prev, block.records};
      }
      void Linked() {
        for (int i = 0; i < block.records; ++i) visit(block, i);
      }
      void Problem(ChainProblem, const std::string& line) { checker.Problem(line); }
    };
    Records records{*this, file, h, visit, {}};
    return WalkBlocks(h, records);
  }

  void CheckHeader(const Header& h) {
    if (h.modifiedFlags1 != 0 || h.modifiedFlags2 != 0) {
      Problem(h.label + ": the header marks the file as needing a rebuild");
    }
    if (h.indexUpdateRequired != 0) Problem(h.label + ": the header marks its indexes out of date");
    std::vector<std::string> unlike;
    CheckHeaderFields(h, problems, unlike);
    for (const auto& line : unlike) Note(line);
    if (&h != &family.dbHeader) {
      CheckFamilyHeaderFields(family.dbHeader, family.pxHeader ? &*family.pxHeader : nullptr, h,
                              problems);
    }
  }

  void CheckData() {
    const Header& h = family.dbHeader;
    CheckHeader(h);
    const auto offsets = FieldOffsets(h.fields);
    std::vector<std::uint8_t> lastKey;
    const Ordering ordering = KeyOrdering(h, h.keyFields, h.label);
    const std::size_t keyBytes = static_cast<std::size_t>(family.keyBytes);
    // The header keeps the last autoincrement value handed out, which no stored one passes.
    std::int64_t highestAutoinc = 0;
    dataBlocks = Walk(*family.db, h, [&](const DataBlock& block, int i) {
      const auto rec = block.Record(i, h.recordSize);
      for (std::size_t f = 0; f < h.fields.size(); ++f) {
        if (h.fields[f].type != FieldType::Autoinc) continue;
        const auto bytes = rec.subspan(offsets[f], offsets[f + 1] - offsets[f]);
        if (!IsAllZero(bytes)) highestAutoinc = std::max(highestAutoinc, GetFeInt(bytes));
      }
      if (keyBytes > 0) {
        const auto key = rec.first(keyBytes);
        if (!family.indexes.empty())
          blockOfKey.emplace(std::string(key.begin(), key.end()), block.number);
        if (!lastKey.empty() && ComparableKeys(ordering, lastKey, key) &&
            std::memcmp(lastKey.data(), key.data(), keyBytes) >= 0) {
          Problem(h.label + ": block " + std::to_string(block.number) + " record " +
                  std::to_string(i + 1) + ": key not above the one before");
        }
        lastKey.assign(key.begin(), key.end());
      }
      for (std::size_t f = 0; f < h.fields.size(); ++f) {
        if (!IsBlob(h.fields[f].type)) continue;
        const auto bytes = rec.subspan(offsets[f], offsets[f + 1] - offsets[f]);
        if (IsAllZero(bytes)) continue;
        const std::string problem = CheckBlob(family.mb, h.label, DecodeBlobPointer(bytes));
        if (!problem.empty()) {
          Problem(problem + " (block " + std::to_string(block.number) + " record " +
                  std::to_string(i + 1) + ", field '" + h.fields[f].name + "')");
        }
      }
    });
    if (highestAutoinc > h.autoInc) {
      Problem(h.label + ": header field 0x49 holds the last autoincrement value " +
              std::to_string(h.autoInc) + ", below the stored " + std::to_string(highestAutoinc) +
              " (the next record would repeat a value)");
    }
  }

  // A tree (.PX or Y) against the chain of the file it indexes.
  void CheckTree(File& treeFile, const Header& tree, File& dataFile, const Header& data,
                 std::size_t keyBytes) {
    CheckHeader(tree);
    const auto leaves = CollectLeaves(treeFile, tree, data.fileBlocks, problems);
    std::vector<ChainLink> chain;
    try {
      chain = WalkChain(dataFile, data, static_cast<int>(keyBytes));
      std::erase_if(chain, [](const ChainLink& link) { return link.records == 0; });
    } catch (const Error&) {
      return;  // already reported by the chain walk
    }
    if (leaves.size() != chain.size()) {
      Problem(tree.label + ": " + std::to_string(leaves.size()) + " leaf entries for " +
              std::to_string(chain.size()) + " blocks of " + data.label);
      return;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const auto& leaf = leaves[i];
      const auto& link = chain[i];
      if (leaf.child != link.block || leaf.count != link.records) {
        Problem(tree.label + ": leaf entry " + std::to_string(i + 1) + " names block " +
                std::to_string(leaf.child) + " with " + std::to_string(leaf.count) +
                " records, but the chain has block " + std::to_string(link.block) + " with " +
                std::to_string(link.records));
      } else if (leaf.key.size() >= keyBytes && !link.firstKey.empty() &&
                 std::memcmp(leaf.key.data(), link.firstKey.data(), keyBytes) != 0) {
        Problem(tree.label + ": leaf entry " + std::to_string(i + 1) +
                " does not carry the first key of block " + std::to_string(link.block));
      }
    }
  }

  // Where each key lies in the .DB, for the block hints of the index entries; filled by CheckData
  // when the table is keyed and has secondary indexes.
  std::unordered_map<std::string, std::uint16_t> blockOfKey;
  // The blocks of the .DB's chain (by number), from CheckData.
  std::vector<bool> dataBlocks;

  // The hint of an entry of a maintained index names a block of the .DB's chain. Whether it is
  // the block that holds the record now is counted, not held against the file: the original
  // engine leaves hints as they were when a split moves records, and nothing of ours follows a
  // hint without finding the record through the primary index. Returns whether the hint is
  // stale (a keyed table's record lies elsewhere).
  bool CheckHint(const SecondaryIndex& index, std::span<const std::uint8_t> entry,
                 const std::vector<std::size_t>& xOffsets, const std::string& where) {
    if (!index.def.maintained) return false;  // rebuilt by the original engine when it uses it
    const auto hintAt = xOffsets[static_cast<std::size_t>(index.hintField)];
    const std::int64_t hint = GetFeInt(entry.subspan(hintAt, 2));
    const Header& db = family.dbHeader;
    if (hint < 1 || hint > db.fileBlocks) {
      Problem(where + ": its block hint names block " + std::to_string(hint) + ", outside the " +
              std::to_string(db.fileBlocks) + " blocks of " + db.label);
      return false;
    }
    if (static_cast<std::size_t>(hint) < dataBlocks.size() &&
        !dataBlocks[static_cast<std::size_t>(hint)]) {
      Problem(where + ": its block hint names block " + std::to_string(hint) +
              ", which is not in the chain of " + db.label);
      return false;
    }
    if (family.keyBytes == 0) return false;  // the place within the block is not verified
    const std::size_t keyAt = xOffsets[static_cast<std::size_t>(index.indexFields)];
    const auto key = entry.subspan(keyAt, static_cast<std::size_t>(family.keyBytes));
    const auto found = blockOfKey.find(std::string(key.begin(), key.end()));
    if (found == blockOfKey.end()) return false;  // reported as a record the table does not hold
    return hint != found->second;
  }

  // Whether the entry's text fields equal the record's with letter case ignored (a-z only), the
  // other fields byte for byte.
  static bool SameTextIgnoringCase(const SecondaryIndex& index, std::span<const std::uint8_t> entry,
                                   const std::vector<std::size_t>& xOffsets,
                                   std::span<const std::uint8_t> rec,
                                   const std::vector<std::size_t>& dbOffsets) {
    for (int f = 0; f < index.indexFields; ++f) {
      const auto xf = static_cast<std::size_t>(f);
      const auto dbField = static_cast<std::size_t>(index.def.fields[xf]);
      const std::size_t width = xOffsets[xf + 1] - xOffsets[xf];
      for (std::size_t b = 0; b < width; ++b) {
        auto upper = [](std::uint8_t c) {
          return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c;
        };
        if (upper(rec[dbOffsets[dbField] + b]) != upper(entry[xOffsets[xf] + b])) return false;
      }
    }
    return true;
  }

  void CheckIndex(SecondaryIndex& index) {
    const Header& db = family.dbHeader;
    const Header& xh = index.xHeader;
    CheckHeader(xh);
    if (!index.y) {
      Problem(xh.label + ": the index '" + index.def.name + "' has no tree file (" +
              PartnerName(index.paths.x) + " is missing)");
    }
    if (xh.numRecords != db.numRecords) {
      // A non-maintained index is allowed to lag: the original engine rebuilds it when used.
      if (index.def.maintained) {
        Problem(xh.label + ": the index '" + index.def.name + "' is out of date (" +
                std::to_string(xh.numRecords) + " entries for " + std::to_string(db.numRecords) +
                " records)");
      }
      return;
    }
    const auto xOffsets = FieldOffsets(xh.fields);
    const auto dbOffsets = FieldOffsets(db.fields);
    const std::size_t orderBytes =
        xOffsets[static_cast<std::size_t>(index.indexFields + index.identityFields)];
    std::vector<std::uint8_t> last;
    const Ordering ordering = KeyOrdering(xh, index.indexFields + index.identityFields, xh.label);
    // Entries must resolve to table records holding the same indexed values.
    auto table = Table::Open(family.paths.db.parent_path(), family.paths.db.filename().string(),
                             Access::Read);
    std::unique_ptr<Cursor> cursor;
    try {
      cursor = table->OpenCursor(index.def.name);
    } catch (const FormatError&) {
      // An index that cannot be walked: the walk of its chain below says where it breaks.
    }
    bool cursorOk = cursor != nullptr;
    bool first = true;
    std::int64_t staleHints = 0;
    Walk(*index.x, xh, [&](const DataBlock& block, int i) {
      const auto entry = block.Record(i, xh.recordSize);
      if (!last.empty() && !index.def.descending && ComparableKeys(ordering, last, entry) &&
          std::memcmp(last.data(), entry.data(), orderBytes) > 0) {
        Problem(xh.label + ": block " + std::to_string(block.number) + " entry " +
                std::to_string(i + 1) + " is out of order");
      }
      last.assign(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(orderBytes));
      if (!cursorOk) return;
      try {
        if (!(first ? cursor->First() : cursor->Next())) {
          cursorOk = false;
          return;
        }
        first = false;
        const RecordBytes& rec = cursor->Record();
        const std::string where = xh.label + ": block " + std::to_string(block.number) + " entry " +
                                  std::to_string(i + 1);
        if (!EntryListsValues(index, entry, xOffsets, rec, dbOffsets, index.indexFields)) {
          if (FoldsText(index) && SameTextIgnoringCase(index, entry, xOffsets, rec, dbOffsets)) {
            Problem(where +
                    " holds the text of its record, but not folded to capitals as the index '" +
                    index.def.name + "' stores it");
          } else {
            Problem(where + " disagrees with the table record it lists");
          }
        }
        if (CheckHint(index, entry, xOffsets, where)) ++staleHints;
      } catch (const Error& e) {
        Problem(e.what());
        cursorOk = false;
      }
    });
    if (staleHints > 0) {
      Note(xh.label + ": " + std::to_string(staleHints) + " of the " +
           std::to_string(xh.numRecords) + " entries of the index '" + index.def.name +
           "' hold a block hint naming another block than their record's (left so by the "
           "original engine when records move; records are found through the primary index)");
    }
    if (index.y && index.yHeader) {
      CheckTree(*index.y, *index.yHeader, *index.x, xh, orderBytes);
    }
  }
};

}  // namespace

std::vector<std::string> CheckTable(const std::filesystem::path& folder, std::string_view fileName,
                                    std::vector<std::string>* notes) {
  std::vector<std::string> problems;
  std::unique_ptr<Family> family;
  try {
    // The whole check reads under the write lock's shared region: a live writer's change is
    // never seen half-made (writers wait for the check, at most their usual two seconds).
    family = OpenFamily(folder, fileName, Access::Read, true);
  } catch (const FileError& e) {
    // A missing folder or table is not a problem of a table: FindFamily throws for it again.
    FindFamily(folder, fileName);
    problems.push_back(e.what());
    return problems;
  } catch (const Error& e) {
    problems.push_back(e.what());
    return problems;
  }
  Checker checker{*family, problems, notes, {}, {}};
  checker.CheckData();
  if (family->dbHeader.kind == FileKind::KeyedData && !family->px) {
    problems.push_back(family->dbHeader.label + ": the primary index (.PX) is missing");
  }
  if (family->px) {
    checker.CheckTree(*family->px, *family->pxHeader, *family->db, family->dbHeader,
                      static_cast<std::size_t>(family->keyBytes));
  }
  for (auto& index : family->indexes) checker.CheckIndex(index);
  for (const auto& index : family->unreadableIndexes) {
    // Like one that lags, a non-maintained index built for fields the table no longer has there
    // is rebuilt by the original engine when it uses it.
    if (index.outOfDate && !index.maintained) {
      checker.Note(index.problem +
                   "; it is not maintained, and the original engine rebuilds it when it uses it");
    } else {
      problems.push_back(index.problem);
    }
  }
  for (const auto& tree : family->paths.lonelyTrees) {
    problems.push_back(FileLabel(tree) + ": an index tree without its index file (" +
                       PartnerName(tree) + " is missing)");
  }
  return problems;
}

}  // namespace paradox
