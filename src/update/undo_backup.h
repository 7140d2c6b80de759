#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message.h"
#include "update/packed_rows.h"

// The undo backup: what an update is about to replace (every NCM record, and every product's four
// percentages by its code), kept in the database's history (history_place.h) as plain text so
// that the update can be undone, by the program or by hand, from any workstation.
//
// A backup is a folder named by local date and time holding manifest.txt, cadncm.csv and
// cadpro.csv, and ibpt-descriptions.csv: what the table the update applies says each code is, for
// looking a code up later against the table the database holds (UTF-8, fields separated by ";",
// quoted where needed; an empty percentage is a field without value, numbers are written with "."
// and as many digits as bring the stored value back exactly).
namespace update {

// The four percentages of an NCM record or of a product; nullopt = without value.
using Rates = std::array<std::optional<double>, 4>;

struct NcmBackupRecord {
  std::string code;  // Windows-1252
  Rates rates;
  bool operator==(const NcmBackupRecord&) const = default;
};

// The description the IBPT table an update applies gives one code: the first line of the code
// whose four percentages read, the line the refill stores.
struct NcmDescription {
  std::string code;  // trimmed (Windows-1252)
  std::string description;
  bool operator==(const NcmDescription&) const = default;
};

struct NcmDescriptionTexts {
  static constexpr std::size_t kTexts = 2;
  struct Rest {};
  static std::array<std::string_view, kTexts> Texts(const NcmDescription& row) {
    return {row.code, row.description};
  }
  static Rest RestOf(const NcmDescription&) { return {}; }
  static NcmDescription Make(const std::array<std::string_view, kTexts>& texts, Rest) {
    return {std::string(texts[0]), std::string(texts[1])};
  }
};

// A table of 200,000 codes gives as many: Add({code, description}, {}).
using NcmDescriptions = PackedRows<NcmDescription, NcmDescriptionTexts>;

struct ProductBackupRecord {
  std::string codigo;  // Windows-1252, the product's code as stored
  Rates rates;
  bool operator==(const ProductBackupRecord&) const = default;
};

// A product's record kept packed: its code among the others' codes, its four percentages as their
// bytes and which of them hold a value (33 bytes where a string and four optional numbers took 96).
struct ProductBackupTexts {
  static constexpr std::size_t kTexts = 1;
  struct Rest {
    std::array<unsigned char, 4 * sizeof(double) + 1> bytes;
  };
  static std::array<std::string_view, kTexts> Texts(const ProductBackupRecord& row) {
    return {row.codigo};
  }
  static Rest RestOf(const ProductBackupRecord& row) {
    Rest rest{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!row.rates[i]) continue;
      rest.bytes[4 * sizeof(double)] |= static_cast<unsigned char>(1u << i);
      std::memcpy(rest.bytes.data() + i * sizeof(double), &*row.rates[i], sizeof(double));
    }
    return rest;
  }
  static ProductBackupRecord Make(const std::array<std::string_view, kTexts>& texts,
                                  const Rest& rest) {
    ProductBackupRecord row{std::string(texts[0]), {}};
    for (std::size_t i = 0; i < 4; ++i) {
      if ((rest.bytes[4 * sizeof(double)] & (1u << i)) == 0) continue;
      double value = 0;
      std::memcpy(&value, rest.bytes.data() + i * sizeof(double), sizeof(double));
      row.rates[i] = value;
    }
    return row;
  }
};

// Every product of a large table is kept from the check's pass to the backup's writing.
using ProductBackupRecords = PackedRows<ProductBackupRecord, ProductBackupTexts>;

struct BackupManifest {
  std::string database;  // the database location as the tables were given it (Windows-1252)
  // The folder the tables were in, symbolic links resolved (UTF-8); empty in the backups of
  // earlier versions, which recorded only the location as given.
  std::string folder;
  std::string ibptFile;  // full path of the IBPT file the update read (Windows-1252)
  std::uint64_t ibptSize = 0;
  std::string time;  // local time the backup was taken, "YYYY-MM-DD HH:MM:SS"
  // The workstation and the user that took it (UTF-8); empty in the backups of earlier versions.
  std::string workstation;
  std::string user;
  std::size_t ncmRecords = 0;
  std::size_t products = 0;
  // Whether the tables saved were settled: the run on this database before this backup ended
  // normally, or there was none (see undo_records.h). nullopt in the backups of earlier versions,
  // which did not record it, and which are taken as settled.
  std::optional<bool> settled;
  // The IBPT table the update applies once this backup is on the disk, as TableFacts gives it
  // (Windows-1252); empty where the file does not say, and in the backups of earlier versions.
  std::string tableState;
  std::string tableVersion;
  std::string tableKey;
  std::string tableValidFrom;   // dd/mm/yyyy
  std::string tableValidUntil;  // dd/mm/yyyy
  // SHA-256 of cadncm.csv and cadpro.csv as written (filled in by WriteUndoBackup); empty in the
  // backups of earlier versions, which are read with every other check.
  std::string ncmSha256;
  std::string productsSha256;
  // SHA-256 of ibpt-descriptions.csv; empty where the backup holds none (earlier versions).
  std::string descriptionsSha256;
};

struct UndoBackup {
  BackupManifest manifest;
  std::vector<NcmBackupRecord> ncm;
  ProductBackupRecords products;
  // Written only when given; a restore never reads it.
  std::optional<NcmDescriptions> descriptions;
};

// How many backups of one database are kept; older ones are removed after a new one is written,
// except the newest backup of a settled state, which is kept however old it is.
inline constexpr std::size_t kKeptBackups = 20;

// Writes `backup` (its manifest's counts and time are filled in here) into a new folder under
// `root`, creating `root` when needed. Every file is flushed to the disk and the folder appears
// under its final name only once whole, so a crash leaves either no backup or a complete one.
// The manifest gets the SHA-256 of both files, and last the SHA-256 of its own lines before it.
// Then removes all but the newest kKeptBackups backups of the same database (never the newest of
// a settled state) and the records of restores older than what is kept. Returns the new
// folder. BackupError naming the folder and the reason when anything cannot be written; nothing
// half-written is left under a backup's name.
// `beforeWriting`, when given, is told the bytes of the three files once they are made, before the
// first is written; what it throws stops the backup with nothing written.
std::filesystem::path WriteUndoBackup(
    const std::filesystem::path& root, UndoBackup backup,
    const std::function<void(std::uint64_t bytes)>& beforeWriting = {});

struct BackupEntry {
  std::filesystem::path folder;
  BackupManifest manifest;
};

// The whole backups under `root`, newest first; only those of `database` when one is given
// (compared as folders, so "/a/b/" and "/a/b" are the same database). Folders that are not
// complete backups are left out. An absent root has none.
std::vector<BackupEntry> ListUndoBackups(const std::filesystem::path& root,
                                         const std::optional<std::string>& database);
// The same over several folders (HistoryPlace::roots), merged in one order.
std::vector<BackupEntry> ListUndoBackups(const std::vector<std::filesystem::path>& roots,
                                         const std::optional<std::string>& database);

// Why the manifest in `folder` cannot be used (damaged, changed by hand, written by a newer
// version), naming the file; nullopt when it can, or when the folder holds none.
std::optional<messages::Message> ManifestProblem(const std::filesystem::path& folder);

// Reads one backup whole and checks it against its manifest: the checksums it holds, the counts,
// and every value a finite number. BackupError naming the file (and line) when anything in it is
// not as a backup is written, so that a restore refuses a damaged or altered backup whole.
UndoBackup ReadUndoBackup(const std::filesystem::path& folder);

// The descriptions the backup in `folder` kept of its update's table, code to description, in the
// code's order; nullopt when it kept none (a backup of an earlier version). BackupError naming the
// file when the file or the manifest is not as written.
std::optional<std::vector<NcmDescription>> ReadIbptDescriptions(
    const std::filesystem::path& folder);

// True when the backup was taken of the database at `database` (any spelling of its folder: the
// registry's capitals, an alias, a symbolic link). The folder the backup recorded counts; a backup
// that recorded none (taken by an earlier version) is matched on its database location, resolved
// now.
bool BackupOfDatabase(const BackupManifest& manifest, const std::string& database);
// The same against a folder as ResolvedDatabaseFolder gives it: for a whole list of backups, the
// database resolved once.
bool BackupOfFolder(const BackupManifest& manifest, const std::filesystem::path& databaseFolder);

}  // namespace update
