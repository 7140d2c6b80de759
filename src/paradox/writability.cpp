/*
 * Each check here either throws RefusedError or returns with nothing changed, so a caller can run
 * several in a row before it touches a file. They judge only the headers and index lists already
 * in memory and read nothing from disk.
 */
#include "paradox/writability.h"

#include "paradox/errors.h"
#include "paradox/family.h"

namespace paradox {

void RefuseReadOnly(const Family& family, std::string_view change) {
  std::string message =
      family.paths.db.string() + ": the table is read-only and cannot be " + std::string(change);
  if (!family.readOnlyReason.empty()) message += " (" + family.readOnlyReason + ")";
  throw RefusedError(Stated(messages::Id::EngineReadOnlyTable, message));
}

void CheckHeaderWritable(const Header& h) {
  // The first flag found decides the message: a file both marked for rebuild and write-protected
  // reports the rebuild.
  if (h.modifiedFlags1 != 0 || h.modifiedFlags2 != 0) {
    throw RefusedError(messages::Say(messages::Id::EngineNeedsRebuild, {{"file", h.label}}));
  }
  if (h.indexUpdateRequired != 0) {
    throw RefusedError(
        messages::Say(messages::Id::EngineIndexesMarkedOutOfDate, {{"file", h.label}}));
  }
  if (h.writeProtected)
    throw RefusedError(messages::Say(messages::Id::EngineWriteProtected, {{"file", h.label}}));
}

void CheckRecordSize(const Header& db, std::size_t size, std::string_view which) {
  // Must match exactly, because RewriteRecord writes the whole span at the slot's offset: 40 bytes
  // over 38-byte records would overwrite 2 bytes of what follows.
  if (size != db.recordSize) {
    throw RefusedError(db.label, std::string(which) + " of " + std::to_string(size) +
                                     " bytes does not fit records of " +
                                     std::to_string(db.recordSize));
  }
}

void RefuseUnreadableIndexes(const Family& family, bool maintainedOnly, const std::string& what) {
  for (const auto& index : family.unreadableIndexes) {
    // Storing passes true and skips unmaintained indexes; a rewrite passes false, since the fields
    // an unreadable index covers are unknown.
    if (maintainedOnly && !index.maintained) continue;
    // The text promises that nothing was written, so call this before the change's first write.
    throw RefusedError(family.dbHeader.label, what + ": the index \"" + index.name +
                                                  "\" cannot be read (" + index.problem +
                                                  "); nothing was written");
  }
}

}  // namespace paradox
