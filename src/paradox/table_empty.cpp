#include <optional>

#include "paradox/family.h"
#include "paradox/sharing.h"
#include "paradox/sorted_file.h"
#include "paradox/table.h"
#include "paradox/writability.h"
#include "paradox/writer.h"

namespace paradox {
namespace {

// The .DB, its primary index and every secondary index end with no blocks; the .MB is left as it
// is. Flushed to disk before it returns when `now`; otherwise, within a batch's slice, kept with
// the slice's other changes (stores that refill the table) and written with them.
void EmptyFamily(Family& family, bool now, bool completeFirst) {
  if (family.readOnly) RefuseReadOnly(family, "emptied");
  // Sole use keeps out every open of ours, but not a writer that holds only the write lock's
  // region. Emptying is a change like a store, and it is refused, before anything goes, on the
  // same terms: a table emptied and then found unwritable would lose its records for nothing.
  std::optional<WriteGuard> guard;
  if (!family.batch.HoldForWrite()) guard.emplace(*family.db);
  // An interrupted change is completed, and stale headers read again, before anything of the
  // emptying is kept (a fresh open has done so already).
  if (completeFirst) CompleteInterruptedChange(family);
  family.RefreshHeaders();
  // Every file is emptied, so a mark on any of them refuses the whole: emptying past a primary
  // index marked for rebuild left a table that refused every store after it.
  RefuseUnreadableIndexes(family, false, "the table cannot be emptied");
  CheckFamilyWritable(family);
  // The table first: once it is empty, what the indexes still say can only be rebuilt, never
  // read as records. One commit for all the files, so that a kill in between leaves no table whose
  // indexes list records it no longer holds; written (and flushed) before it returns.
  // The BLOB file keeps its blocks: nothing points at them any more, and the original engine
  // reuses or packs them; rewriting it would gain nothing and risk it.
  family.batch.Commit(
      [&] {
        EmptyFile(*family.db, family.dbHeader);
        if (family.px) EmptyFile(*family.px, *family.pxHeader);
        for (auto& index : family.indexes) {
          EmptyFile(*index.x, index.xHeader);
          if (index.y) EmptyFile(*index.y, *index.yHeader);
        }
      },
      now);
}

}  // namespace

void EmptyOpenFamily(Family& family) {
  // Within one change the stores that follow go under the same log; anywhere else the emptying
  // is on the disk before it returns, as Table::Empty's. A table open for a while may meet a dead
  // writer's log, or headers a dropped slice left stale, as a store does.
  EmptyFamily(family, !family.batch.InOneChange(), true);
}

void Table::Empty(const std::filesystem::path& folder, std::string_view fileName,
                  ChainCheck chainCheck) {
  auto family =
      OpenFamily(folder, fileName, Access::Exclusive, false, chainCheck == ChainCheck::ByFirstPass);
  // Every block goes: what the chain held no longer matters once the emptying is on the disk.
  family->pendingChain.reset();
  EmptyFamily(*family, true, false);
}

}  // namespace paradox
