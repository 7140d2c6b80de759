/*
 * Records how each run on a database began and ended, and works out from those records what state
 * the tables are in. An update's backup folder or a restore's record folder is made first, with
 * room reserved for its end; RecordEnd later writes the outcome there, and a run without a
 * readable end counts as unfinished. ListRuns gathers both kinds for one database, newest first,
 * and StateAfter walks that list back in time, so its order matters. DescribeBackup stores the
 * resulting settled flag in the next backup's manifest, where ChooseRestoreTarget reads it.
 */
#include "update/undo_records.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/file.h"
#include "files/whole_file.h"
#include "platform/workstation.h"
#include "text/cp1252.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/history_problem.h"
#include "update/key_value_text.h"
#include "update/path_identity.h"
#include "update/sha256.h"
#include "update/text.h"
#include "update/undo_folder.h"

namespace update {
namespace {

constexpr std::string_view kEndFile = "ended.txt";
constexpr std::string_view kReservedEndFile = "end-reserved.txt";
// Room for an end with every count; written at offset 0 and read up to the first NUL.
constexpr std::size_t kReservedEndSize = 512;
constexpr std::string_view kRestoreFile = "restore.txt";
// Written and demanded on reading by the same constant: changing a title makes the records already
// on disk unreadable under it.
constexpr std::string_view kEndTitle = "Pelmarin run end, format 1";
constexpr std::string_view kRestoreTitle = "Pelmarin restore record, format 1";

// Ties a key in the file to a member of RecordedCounts, so that RecordEnd writes and EndOf reads
// through one table and a new count needs one new row.
struct CountKey {
  std::string_view key;
  int RecordedCounts::*field;
};
constexpr CountKey kCountKeys[] = {{"ncm-stored", &RecordedCounts::ncmStored},
                                   {"lines-skipped", &RecordedCounts::linesSkipped},
                                   {"products-updated", &RecordedCounts::productsUpdated},
                                   {"products-changed", &RecordedCounts::productsChanged},
                                   {"products-without-ncm", &RecordedCounts::productsWithoutNcm},
                                   {"products-not-found", &RecordedCounts::productsNotFound}};

using Lines = KeyValues;

constexpr std::string_view kSealKey = "record-sha256";

// A record's text, sealed as a manifest is: a last line holding the SHA-256 of every byte before
// it, so that a record changed by hand is told from one we wrote.
std::string SealedText(std::string_view title, const Lines& lines) {
  // The hash covers the text up to and including the line end before the seal, the same bytes
  // SealOf hashes again; changing one side alone would make every new record read as Broken.
  const std::string text = KeyValueText(title, lines);
  return text + std::string(kSealKey) + "=" + Sha256Hex(text) + "\r\n";
}

// Absent is kept apart from Broken because readers accept a record without a seal and refuse only
// one whose seal does not match.
enum class Seal { Holds, Absent, Broken };

Seal SealOf(std::string_view text) {
  const std::string key = "\r\n" + std::string(kSealKey) + "=";
  // Searched from the end, as the seal is the last line; the leading line break keeps the key from
  // matching in the middle of a value.
  const std::size_t at = text.rfind(key);
  if (at == std::string_view::npos) return Seal::Absent;  // an earlier version's record
  std::string_view value = text.substr(at + key.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  // at points to the "\r\n" that ends the last sealed line, and + 2 takes those two characters
  // into the hash, as SealedText did.
  return Sha256Hex(text.substr(0, at + 2)) == value ? Seal::Holds : Seal::Broken;
}

// The record `file` holds under `title`; nullopt when it is absent or not such a record, or was
// changed since it was written.
std::optional<Lines> ReadRecord(const std::filesystem::path& file, std::string_view title) {
  try {
    const std::string text = files::ReadWholeFile(file, 1 << 20);
    if (SealOf(text) == Seal::Broken) return std::nullopt;
    auto lines = ParseKeyValues(text, title);
    // The seal has done its work here; callers get only the record's own lines.
    if (lines) std::erase_if(*lines, [](const auto& line) { return line.first == kSealKey; });
    return lines;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Why the record `name` in `folder` cannot be used; nullopt when it can or is absent.
std::optional<messages::Message> RecordFileProblem(const std::filesystem::path& folder,
                                                   std::string_view name, std::string_view title) {
  const std::filesystem::path file = folder / name;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  try {
    const std::string text = files::ReadWholeFile(file, 1 << 20);
    // The format is tested before the seal, so a file that is no such record is reported as that
    // and not as a changed one.
    if (!ParseKeyValues(text, title)) return RecordProblem(file, text, title);
    if (SealOf(text) == Seal::Broken) {
      return RecordProblem(file, messages::Message(messages::Id::UpdateHistoryRecordChanged));
    }
  } catch (const messages::Failure& e) {
    return RecordProblem(file, e.Wording());
  } catch (const std::exception& e) {
    return RecordProblem(file, messages::MessageOf(e));
  }
  return std::nullopt;
}

// The first line with the key wins. A key with an empty value gives an empty string, which callers
// can tell from an absent key.
std::optional<std::string> ValueOf(const Lines& lines, std::string_view key) {
  for (const auto& [k, v] : lines) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The end kept in the reserved place: the text before its first NUL, and only when whole.
std::optional<Lines> ReadReservedEnd(const std::filesystem::path& folder) {
  try {
    std::string bytes = files::ReadWholeFile(folder / kReservedEndFile, kReservedEndSize);
    // Without a NUL, find gives npos and min keeps the full length. A place never written to is
    // all NUL and shrinks to empty text, which has no "whole" line and so reads as no end.
    bytes.resize(std::min(bytes.find('\0'), bytes.size()));
    auto lines = ParseKeyValues(bytes, kEndTitle);
    // A write cut short leaves no last line: the end is then not known.
    if (!lines || lines->empty() || lines->back().first != "whole") return std::nullopt;
    return lines;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Prefers ended.txt and turns to the reserved place only when that gives no record; recordWritten
// tells the caller which of the two it was. nullopt means the run is treated as unfinished.
std::optional<RunEnd> EndOf(const std::filesystem::path& folder) {
  bool recordWritten = true;
  auto lines = ReadRecord(folder / kEndFile, kEndTitle);
  if (!lines) {
    lines = ReadReservedEnd(folder);
    recordWritten = false;
  }
  if (!lines) return std::nullopt;
  RunEnd end;
  end.recordWritten = recordWritten;
  const auto outcome = ValueOf(*lines, "outcome");
  if (outcome == "completed") {
    end.outcome = RunOutcome::Completed;
  } else if (outcome == "unchanged") {
    end.outcome = RunOutcome::Unchanged;
  } else {
    return std::nullopt;  // not an end we wrote: the run is taken as unfinished
  }
  end.time = ValueOf(*lines, "time").value_or("");
  RecordedCounts counts;
  bool any = false;
  for (const CountKey& count : kCountKeys) {
    const auto value = ValueOf(*lines, count.key);
    if (!value) continue;
    // Text that is no number leaves the field at its initial value, yet the key still counts as
    // present.
    std::from_chars(value->data(), value->data() + value->size(), counts.*count.field);
    any = true;
  }
  // Stays without value when no count was written, as for a restore or an unchanged update, so
  // that "not recorded" is not shown as zeros.
  if (any) end.counts = counts;
  return end;
}

std::optional<RunRecord> RestoreRecordOf(const std::filesystem::path& folder) {
  const auto lines = ReadRecord(folder / kRestoreFile, kRestoreTitle);
  if (!lines) return std::nullopt;
  RunRecord run;
  run.kind = RunKind::Restore;
  run.folder = folder;
  const auto database = ValueOf(*lines, "database");
  const auto time = ValueOf(*lines, "time");
  // Without a database the record cannot be matched, and without a time it is not taken as one;
  // the other keys fall back to empty text.
  if (!database || !time) return std::nullopt;
  // Stored as UTF-8 and held as Windows-1252 in the manifest; text that does not convert is kept
  // as it was read.
  run.manifest.database = text::Utf8ToCp1252(*database).value_or(*database);
  run.manifest.folder = ValueOf(*lines, "folder").value_or("");
  run.manifest.ibptFile =
      text::Utf8ToCp1252(ValueOf(*lines, "ibpt-file").value_or("")).value_or("");
  run.manifest.time = *time;
  run.manifest.workstation = ValueOf(*lines, "workstation").value_or("");
  run.manifest.user = ValueOf(*lines, "user").value_or("");
  run.restoredBackup = ValueOf(*lines, "backup").value_or("");
  run.end = EndOf(folder);
  return run;
}

[[noreturn]] void CannotRecord(const std::filesystem::path& folder, messages::Message why) {
  throw BackupError(messages::Message(
      messages::Id::UpdateRunRecordCannotBeWritten,
      {messages::Text("folder", PathText(folder)), messages::Wrapped("reason", std::move(why))}));
}

// Throws even when the fallback succeeds: the end is then kept, but the caller still learns that
// ended.txt could not be written. The two cases carry different messages.
void RecordEnd(const std::filesystem::path& folder, RunOutcome outcome,
               const std::optional<RecordedCounts>& counts) {
  Lines lines = {{"time", LocalTimeText(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S")},
                 {"outcome", outcome == RunOutcome::Completed ? "completed" : "unchanged"}};
  if (counts) {
    for (const CountKey& count : kCountKeys) {
      lines.emplace_back(std::string(count.key), std::to_string((*counts).*count.field));
    }
  }
  try {
    ReplaceFileWhole(folder, kEndFile, SealedText(kEndTitle, lines));
  } catch (const std::exception& e) {
    // The place reserved at the run's start takes the end in place: no new file, no new block.
    try {
      // Must be the last line added: ReadReservedEnd accepts the text only if "whole" closes it,
      // which shows that the write was not cut short.
      lines.emplace_back("whole", "yes");
      std::string text = KeyValueText(kEndTitle, lines);
      if (text.size() > kReservedEndSize) throw std::length_error("end record too long");
      // Padding to the full 512 bytes overwrites the whole place without changing the file's size,
      // and the first NUL marks where the text stops.
      text.resize(kReservedEndSize, '\0');
      auto reserved = files::OpenFile(folder / kReservedEndFile, files::OpenMode::ReadWrite);
      reserved->WriteAt(0,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      reserved->Sync();
    } catch (const std::exception&) {
      // Reports the first failure, e, which is why ended.txt was not written, and not the later
      // one of the fallback.
      CannotRecord(folder, ReasonOf(e));
    }
    CannotRecord(folder, messages::Message(messages::Id::UpdateRunEndKeptInPlace,
                                           {messages::Wrapped("reason", ReasonOf(e))}));
  }
}

// The state after runs[i] and every run before it.
TablesHistory StateAfter(const std::vector<RunRecord>& runs, std::size_t i) {
  // runs is newest first, so i + 1 is the run before i. Past the oldest run nothing is known and
  // the default history is returned.
  if (i >= runs.size()) return {};
  const RunRecord& run = runs[i];
  if (run.kind == RunKind::Update) {
    // A backup that recorded neither a settled flag nor an end comes from a version that wrote
    // neither, so its missing end does not mean an interrupted update.
    const bool earlierVersion = !run.manifest.settled.has_value() && !run.end;
    if (earlierVersion || (run.end && run.end->outcome == RunOutcome::Completed)) {
      return {true, std::nullopt, run};
    }
    // An unchanged update passes on the state before it; an unfinished one keeps that state but
    // marks it unsettled. With C unfinished, B unchanged and A completed, the result is A's
    // history with settled false and C as the unfinished run.
    TablesHistory before = StateAfter(runs, i + 1);
    if (!run.end) {
      before.settled = false;
      before.unfinished = run;
    }
    return before;
  }
  // A restore: the tables are as before the update whose backup it put back. A restore only ever
  // names a backup older than itself, so this ends.
  TablesHistory restored;
  // Searching only older runs makes each recursive call start at a higher index, so the recursion
  // ends even if a record names a backup wrongly. When no backup matches, restored stays at its
  // defaults.
  for (std::size_t j = i + 1; j < runs.size(); ++j) {
    if (runs[j].kind == RunKind::Update &&
        Utf8Path(runs[j].folder.filename()) == run.restoredBackup) {
      // j + 1 is the state before update j, which is what its backup holds.
      restored = StateAfter(runs, j + 1);
      restored.unfinished.reset();
      // The flag saved when the backup was taken outweighs the one worked out now, since older
      // runs may have been removed from the list since then.
      if (runs[j].manifest.settled) restored.settled = *runs[j].manifest.settled;
      break;
    }
  }
  if (!run.end) {
    restored.settled = false;
    restored.unfinished = run;
  }
  return restored;
}

}  // namespace

std::pair<std::string_view, std::string> ReservedEndFile() {
  // Written with the run's folder, so that its 512 bytes are already on the disk if there is no
  // room left when the run ends.
  return {kReservedEndFile, std::string(kReservedEndSize, '\0')};
}

std::vector<RunRecord> ListRuns(const std::filesystem::path& root, const std::string& database) {
  return ListRuns(std::vector{root}, database);
}

std::vector<RunRecord> ListRuns(const std::vector<std::filesystem::path>& roots,
                                const std::string& database) {
  std::vector<RunRecord> runs;
  std::set<std::filesystem::path> backups;
  for (BackupEntry& entry : ListUndoBackups(roots, database)) {
    RunRecord run;
    run.kind = RunKind::Update;
    run.folder = std::move(entry.folder);
    run.manifest = std::move(entry.manifest);
    run.end = EndOf(run.folder);
    // Inserted before run is moved into the list, as its folder is empty or unspecified
    // afterwards.
    backups.insert(run.folder);
    runs.push_back(std::move(run));
  }
  const std::filesystem::path folder = ResolvedDatabaseFolder(database);
  // A folder already read as a backup is no restore's: on a share, each look is a round trip.
  for (const std::filesystem::path& run : RunFolders(roots)) {
    if (backups.contains(run)) continue;
    auto restore = RestoreRecordOf(run);
    if (restore && BackupOfFolder(restore->manifest, folder)) runs.push_back(std::move(*restore));
  }
  // StateAfter depends on this order. Runs with equal names under different roots keep the order
  // they were added in, backups before restore records.
  std::stable_sort(runs.begin(), runs.end(), [](const RunRecord& a, const RunRecord& b) {
    return LaterRun(a.folder, b.folder);
  });
  return runs;
}

TablesHistory HistoryOf(const std::vector<RunRecord>& runs) { return StateAfter(runs, 0); }

void DescribeBackup(BackupManifest& manifest, const std::vector<std::filesystem::path>& roots,
                    const TableFacts& facts) {
  // Needs manifest.database set, and belongs before the new backup is written: once listed without
  // an end, that backup would itself count as an unfinished run.
  manifest.settled = HistoryOf(ListRuns(roots, manifest.database)).settled;
  manifest.tableState = facts.state;
  manifest.tableVersion = facts.version;
  manifest.tableKey = facts.key;
  manifest.tableValidFrom = facts.validFromText;
  manifest.tableValidUntil = facts.validUntilText;
}

void MarkUpdateEnded(const std::filesystem::path& backupFolder, RunOutcome outcome,
                     const RecordedCounts& counts) {
  // Counts are kept only for a completed update; an unchanged one records its time and outcome
  // alone.
  RecordEnd(backupFolder, outcome,
            outcome == RunOutcome::Completed ? std::optional(counts) : std::nullopt);
}

std::filesystem::path BeginRestoreRecord(const std::filesystem::path& root,
                                         const BackupManifest& manifest,
                                         const std::filesystem::path& backupFolder) {
  // One reading of the clock serves both the folder's name and the "time" line, so the two cannot
  // disagree.
  const auto now = std::chrono::system_clock::now();
  const Lines lines = {{"database", text::Cp1252ToUtf8(manifest.database)},
                       {"folder", Utf8Path(ResolvedDatabaseFolder(manifest.database))},
                       {"backup", Utf8Path(backupFolder.filename())},
                       {"ibpt-file", text::Cp1252ToUtf8(manifest.ibptFile)},
                       {"time", LocalTimeText(now, "%Y-%m-%d %H:%M:%S")},
                       {"workstation", platform::WorkstationName()},
                       {"user", platform::UserName()}};
  try {
    // The reserved place is written before the record itself, and the folder gets its final name
    // after both, so a listed restore has its place for an end.
    return WriteRunFolder(root, now,
                          {ReservedEndFile(), {kRestoreFile, SealedText(kRestoreTitle, lines)}});
  } catch (const std::exception& e) {
    CannotRecord(root, messages::Message(messages::Id::UpdateNothingChangedAfter,
                                         {messages::Wrapped("reason", ReasonOf(e))}));
  }
}

void MarkRestoreEnded(const std::filesystem::path& record) {
  RecordEnd(record, RunOutcome::Completed, std::nullopt);
}

void RemoveRestoreRecordsBefore(const std::filesystem::path& root, const std::string& database,
                                const std::filesystem::path& oldestKept) {
  const std::filesystem::path folder = ResolvedDatabaseFolder(database);
  std::vector<std::filesystem::path> old;
  for (std::filesystem::path& run : RunFolders({root})) {
    // Strictly older by name, so oldestKept itself stays. This test needs no file access and
    // spares reading the records of newer runs.
    if (!LaterRun(oldestKept, run)) continue;
    auto record = RestoreRecordOf(run);
    // RestoreRecordOf gives nothing for a folder without a readable restore.txt, so such folders
    // are left in place.
    if (record && BackupOfFolder(record->manifest, folder)) old.push_back(std::move(run));
  }
  std::error_code ignored;
  // A record that cannot be removed is passed over without an error and is found again by the next
  // call.
  for (const auto& record : old) std::filesystem::remove_all(record, ignored);
}

// Checks the manifest and both sealed records separately, so one folder can give up to three
// messages; an absent file gives none. The reserved end is not looked at.
std::vector<messages::Message> RunFolderProblems(const std::filesystem::path& folder) {
  std::vector<messages::Message> problems;
  if (auto problem = ManifestProblem(folder)) problems.push_back(std::move(*problem));
  if (auto problem = RecordFileProblem(folder, kRestoreFile, kRestoreTitle)) {
    problems.push_back(std::move(*problem));
  }
  if (auto problem = RecordFileProblem(folder, kEndFile, kEndTitle)) {
    problems.push_back(std::move(*problem));
  }
  return problems;
}

RestoreChoice ChooseRestoreTarget(const std::vector<BackupEntry>& backups) {
  RestoreChoice choice;
  for (const BackupEntry& entry : backups) {
    // Expects the backups newest first. With flags false, false, true the third is chosen and the
    // first two are listed as skipped; a flag not recorded counts as settled. If none is settled,
    // all are skipped and chosen keeps its initial value.
    if (entry.manifest.settled.value_or(true)) {
      choice.chosen = entry;
      break;
    }
    choice.skipped.push_back(entry);
  }
  return choice;
}

}  // namespace update
