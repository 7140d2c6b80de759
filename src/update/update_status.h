#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "messages/message.h"
#include "update/table_facts.h"
#include "update/undo_records.h"

// What the records beside the undo backups say about the table a database holds now, for the
// window's status line and the command line's `status`.
namespace update {

// The validity recorded for the update's table, judged on `today`.
Validity ValidityOfApplied(const BackupManifest& manifest, std::chrono::year_month_day today);

// When the applied update ended ("YYYY-MM-DD HH:MM:SS"): its end's time, or the backup's when the
// end recorded none.
std::string AppliedTime(const RunRecord& applied);

// One line as the window shows it (the message, and LastUpdateLine its Portuguese wording in
// Windows-1252): "Última atualização: 18/12/2026 11:59, tabela SP
// 26.2.A, vigente até 31/01/2027", with what is known of state, version and validity; a warning
// when the last run did not end; "Nenhuma atualização registrada." when none is recorded.
messages::Message LastUpdateMessage(const TablesHistory& history,
                                    std::chrono::year_month_day today);
std::string LastUpdateLine(const TablesHistory& history, std::chrono::year_month_day today);

// The table an update applied, as its backup's manifest recorded it (the dates parsed where they
// read), so that it is worded as the table an update reads.
TableFacts AppliedTableFacts(const BackupManifest& manifest);

// How close a table valid until `validUntil` is to its end on `today`: from 7 days before it,
// "expires in 5 days", and from the day after, "expired 3 days ago"; nullopt before that week.
inline constexpr int kExpiryWarningDays = 7;
std::optional<messages::Message> ExpiryNote(std::chrono::year_month_day validUntil,
                                            std::chrono::year_month_day today);

}  // namespace update
