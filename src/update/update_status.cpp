/*
 * Words what the recorded runs say about the table a database holds: the last applied update, its
 * validity and a run that did not end. LastUpdateMessage gathers named facts into one catalogue
 * message, with the time from AppliedTime and the verdict from ValidityOfApplied; LastUpdateLine
 * then words that message. The manifest keeps its dates as text, so they are parsed at each use.
 * `today` is passed in by the caller, and nothing here reads the clock.
 */
#include "update/update_status.h"

#include <optional>
#include <vector>

namespace update {
namespace {

// "2026-12-18 11:59:02" as 18/12/2026 11:59.
std::string ShortTime(const std::string& time) {
  // The slices below need the 16 characters up to the minutes; a shorter text is returned as it
  // came, which also keeps substr from throwing on a start beyond the end.
  if (time.size() < 16) return time;
  return time.substr(8, 2) + "/" + time.substr(5, 2) + "/" + time.substr(0, 4) + " " +
         time.substr(11, 5);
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

messages::Message LastUpdateMessage(const TablesHistory& history,
                                    std::chrono::year_month_day today) {
  using messages::Id;
  std::vector<messages::Fact> facts;
  Id kind = Id::WindowNoUpdateRecorded;
  if (history.applied) {
    kind = Id::WindowLastUpdate;
    const BackupManifest& m = history.applied->manifest;
    facts.push_back(messages::Text("time", ShortTime(AppliedTime(*history.applied))));
    std::string table = m.tableState;
    // The blank goes in only between two known parts: "SP" and "26.2.A" give "SP 26.2.A", while a
    // version alone gets no leading blank.
    if (!m.tableVersion.empty()) table += (table.empty() ? "" : " ") + m.tableVersion;
    // Table, validity and unfinished are pushed even when empty, so this message carries the same
    // four names, with time, whatever is known.
    facts.push_back(table.empty()
                        ? messages::Text("table", "")
                        : messages::Wrapped("table", messages::Say(Id::WindowLastUpdateTable,
                                                                   {{"table", table}})));
    std::optional<messages::Message> validity;
    switch (ValidityOfApplied(m, today)) {
      case Validity::Valid:
        // With no end date recorded there is no date to name, so the validity stays empty.
        if (!m.tableValidUntil.empty())
          validity = messages::Say(Id::WindowLastUpdateValidUntil, {{"date", m.tableValidUntil}});
        break;
      case Validity::Expired:
        validity = messages::Say(Id::WindowLastUpdateExpired, {{"date", m.tableValidUntil}});
        break;
      case Validity::NotYet:
        validity = messages::Say(Id::WindowLastUpdateValidFrom, {{"date", m.tableValidFrom}});
        break;
      case Validity::Unknown:
        break;
    }
    facts.push_back(validity ? messages::Wrapped("validity", *validity)
                             : messages::Text("validity", ""));
  }
  std::optional<messages::Message> unfinished;
  // An unsettled history is worded as an unfinished update unless the unfinished run is known to
  // be a restore.
  if (!history.settled) {
    unfinished =
        messages::Message(history.unfinished && history.unfinished->kind == RunKind::Restore
                              ? Id::WindowLastRestoreUnfinished
                              : Id::WindowLastUpdateUnfinished);
  }
  if (kind == Id::WindowNoUpdateRecorded) {
    // Nothing applied yet: the unfinished run's note follows the sentence.
    if (!unfinished) return messages::Message(kind);
    return messages::Message(Id::WindowNothingAppliedUnfinished,
                             {messages::Wrapped("unfinished", *unfinished)});
  }
  facts.push_back(unfinished ? messages::Wrapped("unfinished", *unfinished)
                             : messages::Text("unfinished", ""));
  return messages::Message(kind, std::move(facts));
}

TableFacts AppliedTableFacts(const BackupManifest& manifest) {
  TableFacts facts;
  facts.state = manifest.tableState;
  facts.version = manifest.tableVersion;
  facts.key = manifest.tableKey;
  // The recorded text is kept beside the parsed date, so a date that does not parse still has its
  // wording.
  facts.validFromText = manifest.tableValidFrom;
  facts.validUntilText = manifest.tableValidUntil;
  facts.validFrom = ParseIbptDate(manifest.tableValidFrom);
  facts.validUntil = ParseIbptDate(manifest.tableValidUntil);
  return facts;
}

std::optional<messages::Message> ExpiryNote(std::chrono::year_month_day validUntil,
                                            std::chrono::year_month_day today) {
  using messages::Id;
  // Whole calendar days, negative once the end has passed: valid until 31/01, it is 5 on 26/01 and
  // -3 on 03/02.
  const auto days = (std::chrono::sys_days(validUntil) - std::chrono::sys_days(today)).count();
  // Cuts off the far side only: 8 days left give no note, 7 give one, and an expired table keeps
  // its note however long ago it ended.
  if (days > kExpiryWarningDays) return std::nullopt;
  const std::string date = DateText(validUntil);
  if (days == 0) return messages::Say(Id::WindowDueToday, {{"date", date}});
  if (days == 1) return messages::Say(Id::WindowDueInOneDay, {{"date", date}});
  if (days > 1) {
    return messages::Say(Id::WindowDueInDays, {{"days", std::to_string(days)}, {"date", date}});
  }
  if (days == -1) return messages::Say(Id::WindowExpiredOneDay, {{"date", date}});
  // Here `days` is -2 or less, so the sign is turned for the wording: -3 is told as 3 days.
  return messages::Say(Id::WindowExpiredDays, {{"days", std::to_string(-days)}, {"date", date}});
}

std::string LastUpdateLine(const TablesHistory& history, std::chrono::year_month_day today) {
  return LastUpdateMessage(history, today).Worded(messages::Language::Portuguese);
}

}  // namespace update
