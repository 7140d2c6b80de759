#include "update/retail_refusal.h"

#include <exception>

#include "paradox/errors.h"
#include "platform/cp1252.h"
#include "tables/table.h"
#include "update/errors.h"
#include "update/text.h"

namespace update {
namespace {

std::string FolderText(const std::filesystem::path& folder) {
  const std::string utf8 = Utf8Path(folder);
  return platform::Utf8ToCp1252(utf8).value_or(utf8);
}

}  // namespace

void RefuseUnderRetailSystem(const std::filesystem::path& folder, bool closedEverywhere,
                             const RetailSystemClosedQuestion& askClosed) {
  const tables::RetailSystemSigns signs = tables::LookForRetailSystem(folder);
  const std::string where = "\"" + FolderText(folder) + "\"";
  if (signs.AnyInUse()) {
    const std::string names = signs.Names(true);
    throw RetailSystemRunningError(
        messages::Say(messages::Id::UpdateRetailSystemInFolder,
                      {{"folder", FolderText(folder)}, {"names", names}}));
  }
  if (!signs.Present() || signs.idleMeansStale || closedEverywhere) return;
  if (askClosed && askClosed(signs)) return;
  const std::string names = signs.Names();
  throw RetailSystemMayRunError(messages::Message(
      messages::Id::UpdateRetailLockFilesRefusal,
      {messages::Text("folder", FolderText(folder)), messages::Text("names", names),
       messages::Wrapped("lockFiles", RetailLockFilesText(folder, names))}));
}

messages::Message RetailLockFilesText(const std::filesystem::path& folder,
                                      const std::string& names) {
  return messages::Say(messages::Id::UpdateRetailLockFiles,
                       {{"folder", FolderText(folder)}, {"names", names}});
}

void OpenKeepingWritersOut(tables::TTable& table) {
  table.Close();
  table.SetSoleWriter(true);
  try {
    table.Open();
  } catch (const paradox::OpenForWritingElsewhereError&) {
    const std::string& name = table.TableName();
    std::throw_with_nested(RetailSystemRunningError(
        messages::Say(messages::Id::UpdateRetailSystemHoldsTable, {{"table", name}})));
  }
}

std::optional<std::string> RetailSystemNote(const std::filesystem::path& folder,
                                            messages::Language language) {
  tables::RetailSystemSigns signs;
  try {
    signs = tables::LookForRetailSystem(folder);
  } catch (const paradox::Error&) {
    return std::nullopt;
  }
  if (signs.AnyInUse()) {
    return messages::Say(messages::Id::CliRetailSystemRunningNote, {{"names", signs.Names(true)}})
        .Worded(language);
  }
  if (signs.Present() && !signs.idleMeansStale) {
    return messages::Say(messages::Id::CliRetailLockFilesNote, {{"names", signs.Names()}})
        .Worded(language);
  }
  return std::nullopt;
}

}  // namespace update
