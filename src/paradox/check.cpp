#include "paradox/check.h"

#include "paradox/check_open.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "paradox/blob.h"
#include "paradox/blocks.h"
#include "paradox/errors.h"
#include "paradox/family.h"
#include "paradox/field_codec.h"
#include "paradox/header_check.h"
#include "paradox/index_key.h"
#include "paradox/key_blocks.h"
#include "paradox/key_order.h"
#include "paradox/record_builder.h"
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
  // The table the family is open as, when the check reads through a caller's open (entries are
  // then followed through a cursor of that open, which sole use leaves the only one); null when
  // the check opened the family itself.
  Table* open = nullptr;
  const RecordVisit* visitRecord = nullptr;
  // The index whose entries' identities go to visitIdentity as its walk meets them.
  const SecondaryIndex* order = nullptr;
  const RecordVisit* visitIdentity = nullptr;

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
          checker.chainBroken = true;
          checker.Problem(h.label + ": the block chain " +
                          (b > h.fileBlocks ? "leaves the file" : "loops") + " at block " +
                          std::to_string(b));
          return std::nullopt;
        }
        try {
          block = ReadBlock(file, h, b);
        } catch (const Error& e) {
          checker.chainBroken = true;
          checker.Problem(e.what());
          return std::nullopt;
        }
        return BlockHeader{block.next, block.prev, block.records};
      }
      void Linked() {
        for (int i = 0; i < block.records; ++i) visit(block, i);
      }
      void Problem(ChainProblem, const std::string& line) {
        checker.chainBroken = true;
        checker.Problem(line);
      }
    };
    chainBroken = false;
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
    dbChain.clear();
    if (keyBytes > 0 && !family.indexes.empty()) {
      // Room for the records the header counts, no more than its blocks can hold nor than a
      // damaged count should make the check take before it reads a record (past it, it grows).
      const std::size_t fit = h.recordSize == 0
                                  ? 0
                                  : std::size_t{h.fileBlocks} *
                                        static_cast<std::size_t>(std::max(h.BlockCapacity(), 0));
      keyBlocks.Reset(keyBytes, std::min({static_cast<std::size_t>(std::max(h.numRecords, 0)), fit,
                                          std::size_t{1} << 21}));
    }
    dataBlocks = Walk(*family.db, h, [&](const DataBlock& block, int i) {
      const auto rec = block.Record(i, h.recordSize);
      if (i == 0) {
        const auto first = rec.first(keyBytes);
        dbChain.push_back({block.number, block.prev, block.records, {first.begin(), first.end()}});
      }
      ExpectEntries(rec, offsets);
      if (visitRecord != nullptr && *visitRecord) (*visitRecord)(rec);
      for (std::size_t f = 0; f < h.fields.size(); ++f) {
        if (h.fields[f].type != FieldType::Autoinc) continue;
        const auto bytes = rec.subspan(offsets[f], offsets[f + 1] - offsets[f]);
        if (!IsAllZero(bytes)) highestAutoinc = std::max(highestAutoinc, GetFeInt(bytes));
      }
      if (keyBytes > 0) {
        const auto key = rec.first(keyBytes);
        if (!family.indexes.empty()) keyBlocks.Add(key, block.number);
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
    dbChainWhole = !chainBroken;
    if (highestAutoinc > h.autoInc) {
      Problem(h.label + ": header field 0x49 holds the last autoincrement value " +
              std::to_string(h.autoInc) + ", below the stored " + std::to_string(highestAutoinc) +
              " (the next record would repeat a value)");
    }
  }

  // A tree (.PX or Y) against the chain of the file it indexes.
  // `walked`, when given, is the chain of `dataFile` as the data walk found it, blocks without
  // records left out; null reads it again.
  void CheckTree(File& treeFile, const Header& tree, File& dataFile, const Header& data,
                 std::size_t keyBytes, const std::vector<ChainLink>* walked = nullptr) {
    CheckHeader(tree);
    const auto leaves = CollectLeaves(treeFile, tree, data.fileBlocks, problems);
    std::vector<ChainLink> read;
    if (walked == nullptr) {
      try {
        read = WalkChain(dataFile, data, static_cast<int>(keyBytes));
        std::erase_if(read, [](const ChainLink& link) { return link.records == 0; });
      } catch (const Error&) {
        return;  // already reported by the chain walk
      }
    }
    const std::vector<ChainLink>& chain = walked != nullptr ? *walked : read;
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
  KeyBlocks keyBlocks;
  // The blocks of the .DB's chain (by number), from CheckData.
  std::vector<bool> dataBlocks;
  // The .DB's chain as CheckData walked it (blocks holding records), and whether it was whole;
  // whether the last Walk met a broken link.
  std::vector<ChainLink> dbChain;
  bool dbChainWhole = false;
  bool chainBroken = false;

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
    const auto found = keyBlocks.Find(key);
    if (!found) return false;  // reported as a record the table does not hold
    return hint != *found;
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

  // Whether an index's entries can be compared with the records by their values alone: a keyed
  // table's index whose entries are as many as the records and identify them by the key, with its
  // text folded exactly. The records' side is then gathered in the data walk, and no record is
  // read again in the index's order (a read of a block for nearly every entry).
  bool ComparedByValues(const SecondaryIndex& index) const {
    if (family.keyBytes == 0 || index.xHeader.numRecords != family.dbHeader.numRecords) {
      return false;
    }
    const auto xOffsets = FieldOffsets(index.xHeader.fields);
    const auto at = [&](int field) { return xOffsets[static_cast<std::size_t>(field)]; };
    return at(index.indexFields + index.identityFields) - at(index.indexFields) ==
           static_cast<std::size_t>(family.keyBytes);
  }

  static std::uint64_t EntryHash(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
  }

  // Per index of the family, in its order: the hashes of the entries the records call for (their
  // indexed values, folded as the index folds them, and their key), gathered by CheckData; empty
  // for an index compared through a cursor.
  std::vector<std::optional<std::vector<std::uint64_t>>> expectedEntries;

  void PrepareEntryComparison() {
    expectedEntries.clear();
    for (const auto& index : family.indexes) {
      expectedEntries.emplace_back();
      if (!ComparedByValues(index)) continue;
      expectedEntries.back().emplace();
      expectedEntries.back()->reserve(static_cast<std::size_t>(family.dbHeader.numRecords));
    }
  }

  void ExpectEntries(std::span<const std::uint8_t> rec, const std::vector<std::size_t>& offsets) {
    for (std::size_t i = 0; i < expectedEntries.size(); ++i) {
      auto& expected = expectedEntries[i];
      if (!expected) continue;
      bool exact = true;
      std::vector<std::uint8_t> entry =
          IndexedValues(family.indexes[i], offsets, rec, family.indexes[i].indexFields, exact);
      if (!exact) {
        expected.reset();  // a folding left open by the sort order: compared through a cursor
        continue;
      }
      const auto key = rec.first(static_cast<std::size_t>(family.keyBytes));
      entry.insert(entry.end(), key.begin(), key.end());
      expected->push_back(EntryHash(entry));
    }
  }

  void CheckIndex(SecondaryIndex& index, std::optional<std::vector<std::uint64_t>> expected) {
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
    const std::size_t orderBytes =
        xOffsets[static_cast<std::size_t>(index.indexFields + index.identityFields)];
    std::vector<std::uint8_t> last;
    const Ordering ordering = KeyOrdering(xh, index.indexFields + index.identityFields, xh.label);
    std::int64_t staleHints = 0;
    std::vector<std::uint64_t> listed;
    if (expected) listed.reserve(expected->size());
    // The X file's chain as this walk meets it, for its tree: the file is read once.
    std::vector<ChainLink> xChain;
    const std::size_t identityAt = xOffsets[static_cast<std::size_t>(index.indexFields)];
    const auto identityBytes = static_cast<std::size_t>(family.keyBytes);
    const bool giveIdentities =
        &index == order && visitIdentity != nullptr && *visitIdentity && identityBytes > 0 &&
        identityAt + identityBytes <= static_cast<std::size_t>(xh.recordSize);
    Walk(*index.x, xh, [&](const DataBlock& block, int i) {
      const auto entry = block.Record(i, xh.recordSize);
      if (i == 0) {
        const auto first = entry.first(std::min(orderBytes, entry.size()));
        xChain.push_back({block.number, block.prev, block.records, {first.begin(), first.end()}});
      }
      if (!last.empty() && !index.def.descending && ComparableKeys(ordering, last, entry) &&
          std::memcmp(last.data(), entry.data(), orderBytes) > 0) {
        Problem(xh.label + ": block " + std::to_string(block.number) + " entry " +
                std::to_string(i + 1) + " is out of order");
      }
      last.assign(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(orderBytes));
      const std::string where =
          xh.label + ": block " + std::to_string(block.number) + " entry " + std::to_string(i + 1);
      if (CheckHint(index, entry, xOffsets, where)) ++staleHints;
      if (expected) listed.push_back(EntryHash(entry.first(orderBytes)));
      if (giveIdentities) (*visitIdentity)(entry.subspan(identityAt, identityBytes));
    });
    if (staleHints > 0) {
      Note(xh.label + ": " + std::to_string(staleHints) + " of the " +
           std::to_string(xh.numRecords) + " entries of the index '" + index.def.name +
           "' hold a block hint naming another block than their record's (left so by the "
           "original engine when records move; records are found through the primary index)");
    }
    bool sameEntries = false;
    if (expected) {
      std::sort(expected->begin(), expected->end());
      std::sort(listed.begin(), listed.end());
      sameEntries = listed == *expected;
    }
    // Entries that are not the records' (or an index that cannot be compared by values) are
    // followed to their records one by one, which says which entry is wrong and how.
    const bool xChainWhole = !chainBroken;
    if (!sameEntries) CompareEntriesWithRecords(index, xOffsets);
    if (index.y && index.yHeader) {
      CheckTree(*index.y, *index.yHeader, *index.x, xh, orderBytes,
                xChainWhole ? &xChain : nullptr);
    }
  }

  void CompareEntriesWithRecords(SecondaryIndex& index, const std::vector<std::size_t>& xOffsets) {
    const Header& db = family.dbHeader;
    const Header& xh = index.xHeader;
    const auto dbOffsets = FieldOffsets(db.fields);
    // Entries must resolve to table records holding the same indexed values.
    std::unique_ptr<Table> own;
    if (open == nullptr) {
      own = Table::Open(family.paths.db.parent_path(), family.paths.db.filename().string(),
                        Access::Read);
    }
    Table& table = open != nullptr ? *open : *own;
    std::unique_ptr<Cursor> cursor;
    try {
      cursor = table.OpenCursor(index.def.name);
    } catch (const FormatError&) {
      // An index that cannot be walked: the walk of its chain says where it breaks.
      return;
    }
    bool cursorOk = true;
    bool first = true;
    Walk(*index.x, xh, [&](const DataBlock& block, int i) {
      if (!cursorOk) return;
      const auto entry = block.Record(i, xh.recordSize);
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
      } catch (const Error& e) {
        Problem(e.what());
        cursorOk = false;
      }
    });
  }
};

}  // namespace

namespace {

void CheckWholeFamily(Checker& checker) {
  Family& family = checker.family;
  std::vector<std::string>& problems = checker.problems;
  checker.PrepareEntryComparison();
  checker.CheckData();
  if (family.dbHeader.kind == FileKind::KeyedData && !family.px) {
    problems.push_back(family.dbHeader.label + ": the primary index (.PX) is missing");
  }
  if (family.px) {
    if (checker.dbChainWhole) {
      checker.CheckTree(*family.px, *family.pxHeader, *family.db, family.dbHeader,
                        static_cast<std::size_t>(family.keyBytes), &checker.dbChain);
    } else {
      checker.CheckTree(*family.px, *family.pxHeader, *family.db, family.dbHeader,
                        static_cast<std::size_t>(family.keyBytes));
    }
  }
  for (std::size_t i = 0; i < family.indexes.size(); ++i) {
    checker.CheckIndex(family.indexes[i], std::move(checker.expectedEntries[i]));
  }
  for (const auto& index : family.unreadableIndexes) {
    // Like one that lags, a non-maintained index built for fields the table no longer has there
    // is rebuilt by the original engine when it uses it.
    if (index.outOfDate && !index.maintained) {
      checker.Note(index.problem +
                   "; it is not maintained, and the original engine rebuilds it when it uses it");
    } else {
      problems.push_back(index.problem);
    }
  }
  for (const auto& tree : family.paths.lonelyTrees) {
    problems.push_back(FileLabel(tree) + ": an index tree without its index file (" +
                       PartnerName(tree) + " is missing)");
  }
}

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
  Checker checker{*family, problems, notes, nullptr, nullptr, nullptr, nullptr,
                  {},      {},       {},    false,   false,   {}};
  CheckWholeFamily(checker);
  return problems;
}

std::vector<std::string> CheckOpenFamily(Family& family, Table& open, const RecordVisit& visit,
                                         std::vector<std::string>* notes,
                                         const SecondaryIndex* order,
                                         const RecordVisit& visitIdentity) {
  std::vector<std::string> problems;
  Checker checker{family, problems, notes, &open, &visit, order, &visitIdentity,
                  {},     {},       {},    false, false,  {}};
  CheckWholeFamily(checker);
  // The chain is known whole and agreeing with the primary index, from the blocks just read: an
  // opening that left that to the first pass needs no pass of its own now.
  if (problems.empty()) family.pendingChain.reset();
  return problems;
}

}  // namespace paradox
