/*
 * Turns the recorded history of a database into the status line's text. LastUpdateLine starts from
 * the applied run, takes its time from AppliedTime and its validity from ValidityOfApplied, then
 * adds a warning when the history is not settled. Parts with nothing recorded are mostly left out.
 */
#include "update/update_status.h"

namespace update {
namespace {

// "2026-12-18 11:59:02" as 18/12/2026 11:59.
std::string ShortTime(const std::string& time) {
  // The last cut below ends at character 16; a bare "2026-12-18" is returned as it stands, since
  // substr(11, 5) would throw on it.
  if (time.size() < 16) return time;
  return time.substr(8, 2) + "/" + time.substr(5, 2) + "/" + time.substr(0, 4) + " " + time.substr(11, 5);
}

}  // namespace

Validity ValidityOfApplied(const BackupManifest& manifest, std::chrono::year_month_day today) {
  TableFacts facts;
  facts.validFrom = ParseIbptDate(manifest.tableValidFrom);
  facts.validUntil = ParseIbptDate(manifest.tableValidUntil);
  return ValidityOn(facts, today);
}

std::string AppliedTime(const RunRecord& applied) {
  return applied.end && !applied.end->time.empty() ? applied.end->time : applied.manifest.time;
}

std::string LastUpdateLine(const TablesHistory& history, std::chrono::year_month_day today) {
  std::string line;
  if (!history.applied) {
    line = "Nenhuma atualiza\xE7\xE3o registrada.";
  } else {
    const BackupManifest& m = history.applied->manifest;
    line = "\xDAltima atualiza\xE7\xE3o: " + ShortTime(AppliedTime(*history.applied));
    std::string table = m.tableState;
    // The blank goes in only after a state: "SP" and "26.2.A" give "SP 26.2.A", no state gives
    // "26.2.A".
    if (!m.tableVersion.empty()) table += (table.empty() ? "" : " ") + m.tableVersion;
    if (!table.empty()) line += ", tabela " + table;
    switch (ValidityOfApplied(m, today)) {
      case Validity::Valid:
        if (!m.tableValidUntil.empty()) line += ", vigente at\xE9 " + m.tableValidUntil;
        break;
      case Validity::Expired:
        line += ", vencida em " + m.tableValidUntil;
        break;
      case Validity::NotYet:
        line += ", vigente a partir de " + m.tableValidFrom;
        break;
      case Validity::Unknown:
        break;
    }
  }
  // Added even when no update is recorded as applied. Without an unfinished run to tell the kind,
  // the wording is that of an update.
  if (!history.settled) {
    line += history.unfinished && history.unfinished->kind == RunKind::Restore
                ? " (a \xFAltima restaura\xE7\xE3o n\xE3o terminou)"
                : " (a \xFAltima atualiza\xE7\xE3o n\xE3o terminou)";
  }
  return line;
}

}  // namespace update
