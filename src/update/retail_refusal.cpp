/*
 * Stops a change while the retail system may have the tables open, by two separate means: the lock
 * files in the folder, and an open that keeps other writers out. RefuseUnderRetailSystem judges
 * the lock files before anything changes, while OpenKeepingWritersOut finds a conflict on one
 * table by trying to open it. RetailSystemNote reads the same signs for work that only reads, and
 * warns instead of throwing. The refusals carry an English text first and a Portuguese one second,
 * the latter in Windows-1252.
 */
#include "update/retail_refusal.h"

#include <exception>

#include "paradox/errors.h"
#include "platform/cp1252.h"
#include "tables/table.h"
#include "update/errors.h"
#include "update/text.h"

namespace update {
namespace {

constexpr const char* kCloseEverywhere =
    "close the retail system on every workstation first, then try again; nothing was changed";
// The literal is split after \xF5 because a hexadecimal escape takes in every hexadecimal digit
// that follows: the "e" of "es" would become part of the character code.
constexpr const char* kFecheEmTodas =
    "; feche o sistema em todas as esta\xE7\xF5"
    "es e tente de novo. Nada foi alterado.";

// A path that Windows-1252 cannot hold is shown in UTF-8, so the message still names the folder.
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
        "The retail system is using the database folder " + where + " on a workstation (" + names +
            " is held by another program): " + kCloseEverywhere,
        "O sistema de retaguarda est\xE1 usando a pasta do banco de dados " + where +
            " em outra esta\xE7\xE3o (" + names + " est\xE1 em uso)" + kFecheEmTodas);
  }
  // Files in use were refused above, so any lock files here are idle. The change goes on without a
  // question when there are none, when idle ones can only be leftovers, or when the operator has
  // already confirmed.
  if (!signs.Present() || signs.idleMeansStale || closedEverywhere) return;
  // An empty askClosed tests as false, so with nobody to ask the doubt ends in the refusal below;
  // calling it untested would throw std::bad_function_call.
  if (askClosed && askClosed(signs)) return;
  const std::string names = signs.Names();
  throw RetailSystemMayRunError(
      "The database folder " + where + " holds " + names +
          ", the retail system's lock files. From this computer it cannot be told whether the "
          "retail system has the tables open on a workstation or whether the files were left "
          "behind when it stopped abnormally (a crash, a power cut), and writing under a running "
          "retail system loses changes without a word. Close the retail system on every "
          "workstation, then confirm that it is closed; nothing was changed",
      RetailLockFilesText(folder, names) +
          " Feche o sistema em todas as esta\xE7\xF5"
          "es e confirme que ele est\xE1 fechado. Nada "
          "foi alterado.");
}

std::string RetailLockFilesText(const std::filesystem::path& folder, const std::string& names) {
  return "A pasta do banco de dados \"" + FolderText(folder) + "\" cont\xE9m " + names +
         ", arquivos de bloqueio do sistema de retaguarda. Deste computador n\xE3o \xE9 "
         "poss\xEDvel saber se o sistema est\xE1 aberto em alguma esta\xE7\xE3o ou se os "
         "arquivos sobraram de um encerramento anormal (queda do sistema ou de energia).";
}

void OpenKeepingWritersOut(tables::TTable& table) {
  // Closed first, so that the Open below is a fresh one made with the sole-writer setting. Nothing
  // here resets that setting afterwards, even when Open fails.
  table.Close();
  table.SetSoleWriter(true);
  try {
    table.Open();
  } catch (const paradox::OpenForWritingElsewhereError&) {
    const std::string& name = table.TableName();
    // The table component's error stays nested in the new one, where std::rethrow_if_nested can
    // reach it. Other errors of Open pass through unchanged.
    std::throw_with_nested(RetailSystemRunningError(
        "The retail system has the table " + name +
            " open on a workstation (another program "
            "holds it open for writing): " +
            kCloseEverywhere,
        "A tabela " + name + " est\xE1 aberta pelo sistema de retaguarda em outra esta\xE7\xE3o" +
            kFecheEmTodas));
  }
}

std::optional<std::string> RetailSystemNote(const std::filesystem::path& folder) {
  tables::RetailSystemSigns signs;
  try {
    signs = tables::LookForRetailSystem(folder);
  } catch (const paradox::Error&) {
    return std::nullopt;
  }
  if (signs.AnyInUse()) {
    return "Note: the retail system seems to be running on this database (" + signs.Names(true) +
           " in use); what is read may change meanwhile";
  }
  // Lock files known to be stale give no note, just as RefuseUnderRetailSystem lets them pass.
  if (signs.Present() && !signs.idleMeansStale) {
    return "Note: the database folder holds " + signs.Names() +
           ", the retail system's lock files; it may be running on a workstation, and what is "
           "read may change meanwhile";
  }
  return std::nullopt;
}

}  // namespace update
