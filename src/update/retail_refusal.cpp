/*
 * Looks for signs that another program may have a folder's tables open, and turns them into a
 * thrown refusal or, for a caller that only reads, into an optional note. The refusal weighs lock
 * files in use first, then how far file locks reach, then idle lock files; the notes report the
 * same findings without refusing. Keeping other writers out is a separate barrier, which the table
 * itself holds from its open.
 */
#include "update/retail_refusal.h"

#include <exception>

#include "tables/errors.h"
#include "tables/table.h"
#include "text/cp1252.h"
#include "update/errors.h"
#include "update/text.h"

namespace update {
namespace {

// The system's names are UTF-8; every message is Windows-1252.
std::string SystemText(const std::string& utf8) { return text::Utf8ToCp1252(utf8).value_or(utf8); }

}  // namespace

void RefuseUnderRetailSystem(const std::filesystem::path& folder, bool closedEverywhere,
                             const RetailSystemClosedQuestion& askClosed,
                             const LocksStayLocalQuestion& askLocksLocal) {
  // Looked up once, so that the in-use test here and the idle test at the end judge the same
  // findings.
  const tables::RetailSystemSigns signs = tables::LookForRetailSystem(folder);
  if (signs.AnyInUse()) {
    const std::string names = signs.Names(true);
    throw RetailSystemRunningError(messages::Say(messages::Id::UpdateRetailSystemInFolder,
                                                 {{"folder", PathText(folder)}, {"names", names}}));
  }
  // Comes after the in-use test on purpose: the caller's word skips both questions below, but not
  // a lock file seen in use.
  if (closedEverywhere) return;
  const platform::LockReach reach = platform::FindLockReach(folder);
  if (reach.local) {
    const messages::Message locks = LocksStayLocalText(folder, reach);
    // Nothing else has the tables open: the retail system's lock files, if any, are stale too.
    if (askLocksLocal && askLocksLocal(locks)) return;
    // Carries the same text as the question, so whoever answered no, or was never asked, gets the
    // full reason.
    throw RetailSystemMayRunError(messages::Message(messages::Id::UpdateLocksStayLocalRefusal,
                                                    {messages::Wrapped("locks", locks)}));
  }
  // Reached only when file locks are not confined to this computer. Idle lock files then need an
  // answer only if idleness does not prove them stale.
  if (!signs.Present() || signs.idleMeansStale) return;
  if (askClosed && askClosed(signs)) return;
  const std::string names = signs.Names();
  throw RetailSystemMayRunError(
      messages::Message(messages::Id::UpdateRetailLockFilesRefusal,
                        {messages::Text("folder", PathText(folder)), messages::Text("names", names),
                         messages::Wrapped("lockFiles", RetailLockFilesText(folder, names))}));
}

messages::Message RetailLockFilesText(const std::filesystem::path& folder,
                                      const std::string& names) {
  return messages::Say(messages::Id::UpdateRetailLockFiles,
                       {{"folder", PathText(folder)}, {"names", names}});
}

messages::Message LocksStayLocalText(const std::filesystem::path& folder,
                                     const platform::LockReach& reach) {
  // Without a known reach there is no mount to describe, so the reason takes the place of the
  // mount, type and option.
  if (reach.unknownBecause) {
    return messages::Message(messages::Id::UpdateLocksReachUnknown,
                             {messages::Text("folder", PathText(folder)),
                              messages::Wrapped("reason", *reach.unknownBecause)});
  }
  const std::string source = SystemText(reach.source);
  // An empty option means the file system type alone keeps the locks local; otherwise the mount
  // option is named as well.
  messages::Message how =
      reach.option.empty()
          ? messages::Say(messages::Id::UpdateLocksLocalType,
                          {{"type", reach.fileSystem}, {"source", source}})
          : messages::Say(
                messages::Id::UpdateLocksLocalOption,
                {{"type", reach.fileSystem}, {"source", source}, {"option", reach.option}});
  return messages::Message(messages::Id::UpdateLocksStayLocal,
                           {messages::Text("folder", PathText(folder)),
                            messages::Text("mount", SystemText(reach.mountPoint)),
                            messages::Wrapped("how", std::move(how))});
}

void OpenKeepingWritersOut(tables::TTable& table) {
  table.Close();
  // Set between Close and Open because the open is what meets other writers. It is not reset here
  // when the open fails.
  table.SetSoleWriter(true);
  try {
    table.Open();
  } catch (const tables::WritingElsewhereError&) {
    const std::string& name = table.TableName();
    // Keeps the engine's error nested inside the refusal, so the cause can still be reached.
    // Errors of other types from the open pass through unchanged.
    std::throw_with_nested(RetailSystemRunningError(
        messages::Say(messages::Id::UpdateRetailSystemHoldsTable, {{"table", name}})));
  }
}

std::optional<std::string> RetailSystemNote(const std::filesystem::path& folder,
                                            messages::Language language) {
  tables::RetailSystemSigns signs;
  try {
    signs = tables::LookForRetailSystem(folder);
  } catch (const tables::EngineError&) {
    return std::nullopt;
  }
  if (signs.AnyInUse()) {
    return messages::Say(messages::Id::CliRetailSystemRunningNote, {{"names", signs.Names(true)}})
        .Worded(language);
  }
  // The reverse of the test that ends RefuseUnderRetailSystem without a question; the two must
  // change together, or a dry run would announce something other than what the update does.
  if (signs.Present() && !signs.idleMeansStale) {
    return messages::Say(messages::Id::CliRetailLockFilesNote, {{"names", signs.Names()}})
        .Worded(language);
  }
  return std::nullopt;
}

std::optional<std::string> LocksStayLocalNote(const std::filesystem::path& folder,
                                              messages::Language language) {
  // Nothing is caught here, unlike in RetailSystemNote: a failure to find the reach goes to the
  // caller.
  const platform::LockReach reach = platform::FindLockReach(folder);
  if (!reach.local) return std::nullopt;
  return messages::Message(messages::Id::CliLocksStayLocalNote,
                           {messages::Wrapped("locks", LocksStayLocalText(folder, reach))})
      .Worded(language);
}

}  // namespace update
