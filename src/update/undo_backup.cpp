/*
 * Writes an undo backup as a folder of CSV files and a manifest, and reads, lists and prunes such
 * folders. Writing builds the texts in memory first, because the manifest carries the SHA-256 of
 * each CSV file and ends with a checksum over its own lines; older backups of the same database
 * are pruned only once the new folder stands. Reading goes the other way: manifest, its checksum,
 * the bytes of the files, then their rows and counts, with a BackupError at the first thing that
 * does not fit. Listing reads manifests alone and passes over folders whose manifest does not hold
 * up.
 */
#include "update/undo_backup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>

#include "files/file.h"
#include "files/whole_file.h"
#include "platform/local_time.h"
#include "platform/workstation.h"
#include "tables/database_location.h"
#include "text/cp1252.h"
#include "text/csv.h"
#include "update/csv_field.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/history_place.h"
#include "update/history_problem.h"
#include "update/ibpt_file.h"
#include "update/key_value_text.h"
#include "update/path_identity.h"
#include "update/sha256.h"
#include "update/text.h"
#include "update/undo_folder.h"
#include "update/undo_records.h"

namespace update {
namespace {

constexpr std::string_view kManifestFile = "manifest.txt";
constexpr std::string_view kNcmFile = "cadncm.csv";
constexpr std::string_view kProductFile = "cadpro.csv";
constexpr std::string_view kDescriptionFile = "ibpt-descriptions.csv";
constexpr std::string_view kDescriptionHeader = "CodigoNCM;Descricao";
constexpr std::string_view kManifestTitle = "Pelmarin undo backup, format 1";
// Written as the first line and compared whole by ReadRecords, so a changed name or order here
// makes the backups already on disk unreadable. The same goes for the other headers.
constexpr std::string_view kNcmHeader =
    "CodigoNCM;PercAproxTrib;PercAproxTribImp;PercAproxTribEst;PercAproxTribMun";
constexpr std::string_view kProductHeader =
    "Codigo;PercTotalImpostos;PercTotalImpostosImp;PercTotalImpostosEst;PercTotalImpostosMun";
// 1 GiB, the limit ReadBackupFile sets for one file. The listing reads manifests with a much
// smaller one, 1 MiB.
constexpr std::uint64_t kLargestBackupFile = std::uint64_t{1} << 30;
// ParseManifest has no branch for this key and passes over it; CheckManifestChecksum looks for it
// in the raw text instead.
constexpr std::string_view kManifestChecksumKey = "manifest-sha256";

// ---- text of the files ----

void AppendRate(std::string& out, const std::optional<double>& rate) {
  // A rate without a value leaves its field empty, which ParseRate reads back as no value. It
  // stays distinct from zero, written "0": rates 4.2, none, 0 and 1.5 give "4.2;;0;1.5".
  if (!rate) return;
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and its error code needs no look.
  char buffer[64];
  // The shortest text that reads back as the very same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *rate);
  out.append(buffer, result.ptr);
}

// The member pointer names the field that holds the code, and Record is deduced from it, so one
// loop serves both the NCM and the product records. ReadRecords takes the same pointer to fill the
// field again.
template <typename Records, typename Record>
std::string CsvText(std::string_view header, const Records& records, std::string Record::*key) {
  std::string out;
  // Only an estimate to save reallocations; longer rows simply make the string grow.
  out.reserve(64 + records.size() * 48);
  out += header;
  out += "\r\n";
  for (const Record& record : records) {
    AppendCsvField(out, text::Cp1252ToUtf8(record.*key));
    for (const auto& rate : record.rates) {
      out += ';';
      AppendRate(out, rate);
    }
    out += "\r\n";
  }
  return out;
}

std::string ManifestText(const BackupManifest& m) {
  KeyValues lines;
  auto line = [&lines](std::string_view key, const std::string& value) {
    lines.emplace_back(std::string(key), value);
  };
  line("database", text::Cp1252ToUtf8(m.database));
  if (!m.folder.empty()) line("folder", m.folder);
  line("ibpt-file", text::Cp1252ToUtf8(m.ibptFile));
  line("ibpt-size", std::to_string(m.ibptSize));
  line("time", m.time);
  if (!m.workstation.empty()) line("workstation", m.workstation);
  if (!m.user.empty()) line("user", m.user);
  line("ncm-records", std::to_string(m.ncmRecords));
  line("products", std::to_string(m.products));
  // There are three states: yes, no, and no line at all when nothing is known. RemoveOldBackups
  // counts the last as settled.
  if (m.settled) line("settled", *m.settled ? "yes" : "no");
  const std::pair<std::string_view, const std::string*> table[] = {
      {"table-state", &m.tableState},
      {"table-version", &m.tableVersion},
      {"table-key", &m.tableKey},
      {"table-valid-from", &m.tableValidFrom},
      {"table-valid-until", &m.tableValidUntil}};
  for (const auto& [key, value] : table) {
    if (!value->empty()) line(key, text::Cp1252ToUtf8(*value));
  }
  line("cadncm-sha256", m.ncmSha256);
  line("cadpro-sha256", m.productsSha256);
  if (!m.descriptionsSha256.empty()) line("ibpt-descriptions-sha256", m.descriptionsSha256);
  // CheckManifestChecksum looks for the checksum key right after a CRLF and hashes that CRLF too,
  // so this text has to end with one.
  std::string out = KeyValueText(kManifestTitle, lines);
  // Last, over every byte before it: a manifest changed by hand is told from one we wrote.
  return out + std::string(kManifestChecksumKey) + "=" + Sha256Hex(out) + "\r\n";
}

// ---- reading them back ----

[[noreturn]] void Damaged(const std::filesystem::path& file, const std::string& why) {
  throw BackupError(messages::Say(messages::Id::UpdateBackupFileDamaged,
                                  {{"file", PathText(file)}, {"detail", why}}));
}

std::string ReadBackupFile(const std::filesystem::path& file) {
  try {
    return files::ReadWholeFile(file, kLargestBackupFile);
  } catch (const files::WholeFileError& e) {
    // Turned into a BackupError that names the file, so a caller handles a failed read and damaged
    // contents alike.
    Damaged(file, e.what());
  }
}

// The rows of a file, quoted as AppendCsvField writes them.
std::vector<std::vector<std::string>> CsvRows(const std::filesystem::path& file,
                                              std::string_view bytes) {
  try {
    return text::SplitCsv(bytes, ';');
  } catch (const text::CsvQuoteError&) {
    Damaged(file, "a quoted field does not end");
  }
}

std::optional<double> ParseRate(const std::filesystem::path& file, std::size_t line,
                                const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  // from_chars follows no locale and skips no leading blanks, and the test on ptr asks for the
  // whole field to be used: "4.5" is read, while "4,5" stops at the comma and is refused.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // No field of either table holds "nan" or "inf", and a restore must not find out half-way.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value)) {
    Damaged(file, "line " + std::to_string(line) + ": \"" + text + "\" is not a finite number");
  }
  return value;
}

template <typename Records, typename Record>
Records ReadRecords(const std::filesystem::path& file, std::string_view bytes,
                    std::string_view header, std::string Record::*key) {
  const auto rows = CsvRows(file, bytes);
  // The header was split like any row, so its fields are joined again before the comparison. An
  // empty file leaves this text empty and is refused below, which also keeps rows.size() - 1 from
  // wrapping round at zero rows.
  std::string first;
  if (!rows.empty()) {
    for (const auto& name : rows.front()) first += (first.empty() ? "" : ";") + name;
  }
  if (first != header) Damaged(file, "the first line is not \"" + std::string(header) + "\"");
  Records records;
  records.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (row.size() != 5) Damaged(file, "line " + std::to_string(r + 1) + " does not hold 5 fields");
    Record record;
    // The code identifies the record a restore puts back, so a character outside Windows-1252
    // stops the read instead of being replaced.
    auto text = text::Utf8ToCp1252(row[0]);
    if (!text)
      Damaged(file, "line " + std::to_string(r + 1) + ": the code is not Windows-1252 text");
    record.*key = std::move(*text);
    for (std::size_t i = 0; i < 4; ++i) record.rates[i] = ParseRate(file, r + 1, row[i + 1]);
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number that fits 64 bits: "12a", "-1", an empty text and an
  // overflow all give no value, never a partial count.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Nothing but a manifest as WriteUndoBackup writes it; nullopt for anything else.
std::optional<BackupManifest> ParseManifest(std::string_view text) {
  const std::optional<KeyValues> lines = ParseKeyValues(text, kManifestTitle);
  if (!lines) return std::nullopt;
  BackupManifest m;
  // These four keys must be present. Flags are kept because the values cannot tell:
  // "ncm-records=0" is a valid line, and a missing one would leave a count that looks the same.
  bool database = false, time = false, ncm = false, products = false;
  // A key without a branch below is passed over, so a manifest with further lines still parses.
  for (const auto& [key, value] : *lines) {
    if (key == "database") {
      auto cp = text::Utf8ToCp1252(value);
      if (!cp) return std::nullopt;
      m.database = *cp;
      database = true;
    } else if (key == "folder") {
      m.folder = std::string(value);
    } else if (key == "ibpt-file") {
      // A text that does not convert is kept as its UTF-8 bytes, as with the table's state,
      // version and key. The database name above gets no such leeway: BackupOfFolder may have to
      // resolve it to a folder.
      m.ibptFile = text::Utf8ToCp1252(value).value_or(std::string(value));
    } else if (key == "ibpt-size") {
      // An unreadable size becomes 0 and does not refuse the manifest, unlike the two record
      // counts, which ReadUndoBackup compares with the files.
      m.ibptSize = ParseCount(value).value_or(0);
    } else if (key == "time") {
      m.time = std::string(value);
      time = true;
    } else if (key == "workstation") {
      m.workstation = std::string(value);
    } else if (key == "user") {
      m.user = std::string(value);
    } else if (key == "ncm-records") {
      auto count = ParseCount(value);
      if (!count) return std::nullopt;
      m.ncmRecords = static_cast<std::size_t>(*count);
      ncm = true;
    } else if (key == "products") {
      auto count = ParseCount(value);
      if (!count) return std::nullopt;
      m.products = static_cast<std::size_t>(*count);
      products = true;
    } else if (key == "settled") {
      if (value != "yes" && value != "no") return std::nullopt;
      m.settled = value == "yes";
    } else if (key == "table-state") {
      m.tableState = text::Utf8ToCp1252(value).value_or(std::string(value));
    } else if (key == "table-version") {
      m.tableVersion = text::Utf8ToCp1252(value).value_or(std::string(value));
    } else if (key == "table-key") {
      m.tableKey = text::Utf8ToCp1252(value).value_or(std::string(value));
    } else if (key == "table-valid-from") {
      m.tableValidFrom = std::string(value);
    } else if (key == "table-valid-until") {
      m.tableValidUntil = std::string(value);
    } else if (key == "cadncm-sha256") {
      m.ncmSha256 = std::string(value);
    } else if (key == "cadpro-sha256") {
      m.productsSha256 = std::string(value);
    } else if (key == "ibpt-descriptions-sha256") {
      m.descriptionsSha256 = std::string(value);
    }
  }
  if (!(database && time && ncm && products)) return std::nullopt;
  return m;
}

// A backup written before checksums has none, and is read with the other checks alone.
void CheckFileChecksum(const std::filesystem::path& file, std::string_view bytes,
                       const std::string& expected) {
  if (expected.empty()) return;
  if (Sha256Hex(bytes) != expected) {
    Damaged(file, "its bytes are not those written (its SHA-256 is not the manifest's)");
  }
}

void CheckManifestChecksum(const std::filesystem::path& file, std::string_view text) {
  const std::string key = "\r\n" + std::string(kManifestChecksumKey) + "=";
  // The CRLF in the key makes it match only at the start of a line, and the search from the end
  // takes the last such line.
  const std::size_t at = text.rfind(key);
  if (at == std::string_view::npos) {
    // Earlier versions wrote no checksum; one that wrote the file checksums always wrote this.
    if (text.find("cadncm-sha256=") != std::string_view::npos) {
      Damaged(file, "its checksum line is missing");
    }
    return;
  }
  // The value runs to the end of the text, so a line added after the checksum makes the comparison
  // fail as well.
  std::string_view value = text.substr(at + key.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  // The 2 keeps the CRLF that ends the line before the checksum, since ManifestText hashed it too.
  // If the key is found at byte 500, the first 502 bytes are hashed.
  if (Sha256Hex(text.substr(0, at + 2)) != value) {
    Damaged(file, "its lines are not those written (its SHA-256 does not match)");
  }
}

std::string DescriptionText(const NcmDescriptions& descriptions) {
  std::string out;
  out.reserve(32 + descriptions.size() * 64);
  out += kDescriptionHeader;
  out += "\r\n";
  for (const NcmDescription& entry : descriptions) {
    AppendCsvField(out, text::Cp1252ToUtf8(entry.code));
    out += ';';
    // The description is free text that may hold a semicolon or a quote, so it goes through the
    // CSV quoting like the code; otherwise the row could split into more than the 2 fields the
    // reader accepts.
    AppendCsvField(out, text::Cp1252ToUtf8(entry.description));
    out += "\r\n";
  }
  return out;
}

// What the listing reads of a backup: its manifest, when it is one we wrote and nobody changed
// since (a hand-edited manifest could otherwise steer the guards and the choice of what to
// restore).
std::optional<BackupManifest> ManifestOf(const std::filesystem::path& folder) {
  try {
    const std::filesystem::path file = folder / kManifestFile;
    const std::string text = files::ReadWholeFile(file, 1 << 20);
    auto manifest = ParseManifest(text);
    if (manifest) CheckManifestChecksum(file, text);
    return manifest;
  } catch (const std::exception&) {
    // One folder that cannot be read or whose checksum is wrong must not stop the listing, so it
    // is only left out. ManifestProblem makes the same checks and gives the reason.
    return std::nullopt;
  }
}

// ---- writing ----

[[noreturn]] void CannotWrite(const std::filesystem::path& root, messages::Message why) {
  throw BackupError(messages::Message(
      messages::Id::UpdateBackupCannotBeWritten,
      {messages::Text("folder", PathText(root)), messages::Wrapped("reason", std::move(why))}));
}

void RemoveOldBackups(const std::filesystem::path& root, const std::string& database) {
  // Newest first, so an index below is also an age. A folder whose manifest does not hold up is
  // not in this list, and is neither counted nor removed by the loops over it.
  std::vector<BackupEntry> same = ListUndoBackups(root, database);
  std::error_code ignored;
  // Failed runs in a row must not push out the last good state: each of their backups holds
  // what the failure left.
  std::size_t newestSettled = same.size();
  // The value same.size() means none found yet, and the loop ends at the first hit, the newest
  // settled backup. If none is settled, no index matches it later.
  for (std::size_t i = 0; i < same.size() && newestSettled == same.size(); ++i) {
    if (same[i].manifest.settled.value_or(true)) newestSettled = i;
  }
  std::filesystem::path oldestKept;
  for (std::size_t i = 0; i < same.size(); ++i) {
    // With three backups kept and the newest settled one at index 5 of 8, indexes 0, 1, 2 and 5
    // stay, and 3, 4, 6 and 7 are removed.
    if (i < kKeptBackups || i == newestSettled) {
      // The list runs from new to old, so the last folder assigned here is the oldest one kept.
      oldestKept = same[i].folder;
    } else {
      // A folder that cannot be removed is left where it is; the backup just written does not fail
      // for it.
      std::filesystem::remove_all(same[i].folder, ignored);
    }
  }
  if (!oldestKept.empty()) RemoveRestoreRecordsBefore(root, database, oldestKept);
  // Folders left by a process that died while writing, once clearly nobody's any more.
  const auto abandoned = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    const std::string name = Utf8Path(entry.path().filename());
    // Searching backwards from position 0 is a test for the prefix. The reserve file named in
    // tax_update_room.cpp bears the same prefix, so one left behind is cleared by this rule too.
    if (name.rfind(kPartialPrefix, 0) != 0) continue;
    std::error_code error;
    const auto written = std::filesystem::last_write_time(entry.path(), error);
    // Another update may be writing in this folder right now, so an entry goes only when its last
    // write is more than an hour old. One whose time cannot be read stays.
    if (!error && written < abandoned) std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The database folder gets nothing of ours but the history's own folder, which the retail system's
// engine never looks into: a backup anywhere else in it could be taken for the shop's files.
bool InsideDatabaseFolder(const std::filesystem::path& root, const std::string& database) {
  if (!WithinFolder(root, ResolvedDatabaseFolder(database))) return false;
  const std::filesystem::path history = DatabaseHistoryFolder(database);
  // Two folders that lie within each other are the same folder. So only the history folder itself
  // is let through, and a folder below it still counts as inside the database.
  return !(WithinFolder(root, history) && WithinFolder(history, root));
}

}  // namespace

std::optional<std::vector<NcmDescription>> ReadIbptDescriptions(
    const std::filesystem::path& folder) {
  const std::filesystem::path manifestFile = folder / kManifestFile;
  const std::string manifestText = ReadBackupFile(manifestFile);
  const auto manifest = ParseManifest(manifestText);
  if (!manifest) Damaged(manifestFile, "it is not the manifest of an undo backup");
  CheckManifestChecksum(manifestFile, manifestText);
  // No checksum line means the backup was written without descriptions, which is an answer and not
  // damage. Once the line is there, the file must match it or the call throws.
  if (manifest->descriptionsSha256.empty()) return std::nullopt;
  const std::filesystem::path file = folder / kDescriptionFile;
  const std::string bytes = ReadBackupFile(file);
  CheckFileChecksum(file, bytes, manifest->descriptionsSha256);
  const auto rows = CsvRows(file, bytes);
  // The order of the tests matters: the row has to exist and hold two fields before they are
  // indexed. Passing them also means rows.size() - 1 cannot wrap round.
  if (rows.empty() || rows.front().size() != 2 ||
      rows.front()[0] + ";" + rows.front()[1] != kDescriptionHeader) {
    Damaged(file, "the first line is not \"" + std::string(kDescriptionHeader) + "\"");
  }
  std::vector<NcmDescription> descriptions;
  descriptions.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].size() != 2)
      Damaged(file, "line " + std::to_string(r + 1) + " does not hold 2 fields");
    auto code = text::Utf8ToCp1252(rows[r][0]);
    auto description = text::Utf8ToCp1252(rows[r][1]);
    if (!code || !description) {
      Damaged(file, "line " + std::to_string(r + 1) + " is not Windows-1252 text");
    }
    descriptions.push_back({std::move(*code), std::move(*description)});
  }
  // Given back in byte order of the code, whatever order the file has. The sort is not stable, so
  // entries with equal codes may come out in either order.
  std::sort(descriptions.begin(), descriptions.end(),
            [](const NcmDescription& a, const NcmDescription& b) { return a.code < b.code; });
  return descriptions;
}

bool BackupOfFolder(const BackupManifest& manifest, const std::filesystem::path& folder) {
  // Without a folder line the database name is resolved now, so the answer depends on where that
  // name points today and not on where it pointed when the backup was taken.
  const std::filesystem::path saved = manifest.folder.empty()
                                          ? ResolvedDatabaseFolder(manifest.database)
                                          : std::filesystem::u8path(manifest.folder);
  return WithinFolder(saved, folder) && WithinFolder(folder, saved);
}

bool BackupOfDatabase(const BackupManifest& manifest, const std::string& database) {
  return BackupOfFolder(manifest, ResolvedDatabaseFolder(database));
}

// The backup is taken by value because its manifest is completed here: time, counts, folder,
// workstation, user and checksums replace whatever the caller set. Returns the finished folder, or
// throws a BackupError when the folder is refused or cannot be written.
std::filesystem::path WriteUndoBackup(
    const std::filesystem::path& root, UndoBackup backup,
    const std::function<void(std::uint64_t bytes)>& beforeWriting) {
  if (root.empty()) CannotWrite(root, messages::Message(messages::Id::UpdateNoUserDataFolder));
  if (InsideDatabaseFolder(root, backup.manifest.database)) {
    CannotWrite(root, messages::Message(messages::Id::UpdateBackupInsideDatabase));
  }
  // The same instant goes into the manifest and to WriteRunFolder, so the recorded time and the
  // folder cannot disagree.
  const auto now = std::chrono::system_clock::now();
  backup.manifest.time = LocalTimeText(now, "%Y-%m-%d %H:%M:%S");
  backup.manifest.ncmRecords = backup.ncm.size();
  backup.manifest.products = backup.products.size();
  backup.manifest.folder = Utf8Path(ResolvedDatabaseFolder(backup.manifest.database));
  backup.manifest.workstation = platform::WorkstationName();
  backup.manifest.user = platform::UserName();

  std::string ncmText = CsvText(kNcmHeader, backup.ncm, &NcmBackupRecord::code);
  std::string productText = CsvText(kProductHeader, backup.products, &ProductBackupRecord::codigo);
  backup.manifest.ncmSha256 = Sha256Hex(ncmText);
  backup.manifest.productsSha256 = Sha256Hex(productText);
  std::vector<std::pair<std::string_view, std::string>> files;
  // Unlike the CSV files, this one gets no checksum in the manifest, though its size counts in the
  // bytes told to beforeWriting.
  files.push_back(ReservedEndFile());
  files.emplace_back(kNcmFile, std::move(ncmText));
  files.emplace_back(kProductFile, std::move(productText));
  if (backup.descriptions) {
    std::string descriptionText = DescriptionText(*backup.descriptions);
    backup.manifest.descriptionsSha256 = Sha256Hex(descriptionText);
    files.emplace_back(kDescriptionFile, std::move(descriptionText));
  }
  std::string manifestText = ManifestText(backup.manifest);
  if (beforeWriting) {
    // The manifest is not in the list yet, so the sum starts from its size. The callback may throw
    // to stop the backup: nothing has been written by then, and its exception leaves as it is
    // because the call stands outside the try below.
    std::uint64_t bytes = manifestText.size();
    for (const auto& file : files) bytes += file.second.size();
    beforeWriting(bytes);
  }
  // The manifest last: a folder with one is whole.
  files.emplace_back(kManifestFile, std::move(manifestText));
  std::filesystem::path final;
  try {
    final = WriteRunFolder(root, now, files);
  } catch (const std::exception& e) {
    CannotWrite(root, ReasonOf(e));
  }
  // Only now that the new backup is whole, so a failed write never costs an older one. The new
  // folder is listed and counted among those to keep.
  RemoveOldBackups(root, backup.manifest.database);
  return final;
}

std::vector<BackupEntry> ListUndoBackups(const std::filesystem::path& root,
                                         const std::optional<std::string>& database) {
  return ListUndoBackups(std::vector{root}, database);
}

std::vector<BackupEntry> ListUndoBackups(const std::vector<std::filesystem::path>& roots,
                                         const std::optional<std::string>& database) {
  std::vector<BackupEntry> entries;
  // Resolved once for the whole listing. Without a database there is no folder to compare, and
  // backups of all databases are returned.
  const std::optional<std::filesystem::path> folder =
      database ? std::optional(ResolvedDatabaseFolder(*database)) : std::nullopt;
  for (std::filesystem::path& run : RunFolders(roots)) {
    auto manifest = ManifestOf(run);
    if (!manifest) continue;
    if (folder && !BackupOfFolder(*manifest, *folder)) continue;
    entries.push_back({std::move(run), std::move(*manifest)});
  }
  // The folder names are the times they were taken, so their order is the backups' order.
  std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
    // The time is text with the year first and fixed widths, so comparing it as text compares the
    // times; the greater one comes first.
    if (a.manifest.time != b.manifest.time) return a.manifest.time > b.manifest.time;
    const std::string nameA = Utf8Path(a.folder.filename()), nameB = Utf8Path(b.folder.filename());
    // For backups of the same second a longer name counts as the newer: with number endings, "-10"
    // comes before "-9", which plain text order would turn round.
    if (nameA.size() != nameB.size()) return nameA.size() > nameB.size();
    return nameA > nameB;
  });
  return entries;
}

std::optional<messages::Message> ManifestProblem(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kManifestFile;
  std::error_code error;
  // A folder without a manifest has no manifest to complain about, so it gives no problem, just as
  // it gives no entry in the listing.
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  try {
    const std::string text = files::ReadWholeFile(file, 1 << 20);
    // A text that does not parse is reported with its contents at hand, before the checksum is
    // looked at; a wrong checksum arrives through the handlers below.
    if (!ParseManifest(text)) return RecordProblem(file, text, kManifestTitle);
    CheckManifestChecksum(file, text);
  } catch (const messages::Failure& e) {
    return RecordProblem(file, e.Wording());
  } catch (const std::exception& e) {
    return RecordProblem(file, messages::MessageOf(e));
  }
  return std::nullopt;
}

UndoBackup ReadUndoBackup(const std::filesystem::path& folder) {
  // The descriptions are not filled in here even when the folder holds them; ReadIbptDescriptions
  // reads that file by itself.
  UndoBackup backup;
  const std::filesystem::path manifestFile = folder / kManifestFile;
  const std::string manifestText = ReadBackupFile(manifestFile);
  auto manifest = ParseManifest(manifestText);
  if (!manifest) Damaged(manifestFile, "it is not the manifest of an undo backup");
  backup.manifest = std::move(*manifest);
  // Checked before the CSV files, because the checksums and counts they are held against come from
  // this manifest.
  CheckManifestChecksum(manifestFile, manifestText);
  const std::string ncmText = ReadBackupFile(folder / kNcmFile);
  const std::string productText = ReadBackupFile(folder / kProductFile);
  // Both files are compared as bytes before either is parsed, so an altered one is reported as
  // such and not as a puzzling row.
  CheckFileChecksum(folder / kNcmFile, ncmText, backup.manifest.ncmSha256);
  CheckFileChecksum(folder / kProductFile, productText, backup.manifest.productsSha256);
  backup.ncm = ReadRecords<std::vector<NcmBackupRecord>>(folder / kNcmFile, ncmText, kNcmHeader,
                                                         &NcmBackupRecord::code);
  backup.products = ReadRecords<ProductBackupRecords>(folder / kProductFile, productText,
                                                      kProductHeader, &ProductBackupRecord::codigo);
  // For a backup without checksums this is what notices a file cut off exactly at the end of a
  // line, where each remaining row still reads well.
  if (backup.ncm.size() != backup.manifest.ncmRecords) {
    Damaged(folder / kNcmFile, std::to_string(backup.ncm.size()) +
                                   " records where the manifest says " +
                                   std::to_string(backup.manifest.ncmRecords));
  }
  if (backup.products.size() != backup.manifest.products) {
    Damaged(folder / kProductFile, std::to_string(backup.products.size()) +
                                       " products where the manifest says " +
                                       std::to_string(backup.manifest.products));
  }
  return backup;
}

}  // namespace update
