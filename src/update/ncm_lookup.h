#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message.h"
#include "update/undo_backup.h"

// Looking NCM codes up in a database: what CADNCM holds for them, what the IBPT table the
// database's last update applied says they are, and which products use them. Reads only: both
// tables are opened for reading, never for writing, and nothing is written anywhere.
namespace update {

// What the operator typed, as the lookup takes it.
struct NcmQuery {
  enum class Kind {
    Code,    // eight digits (dots and blanks between them allowed): that code alone
    Prefix,  // fewer digits: every code that begins with them
    Words,   // anything else: codes whose description, or a product's, holds every word
  };
  Kind kind = Kind::Words;
  std::string digits;              // Code, Prefix
  std::vector<std::string> words;  // Words: folded (FoldForSearch), in the order typed
};

// nullopt for a query without a digit or a letter (blank, or punctuation alone). Windows-1252.
std::optional<NcmQuery> ParseNcmQuery(std::string_view text);

// Capitals without accents, for a search that ignores both ("Açúcar" -> "ACUCAR"). Windows-1252.
std::string FoldForSearch(std::string_view text);

// One percentage as the lookup shows it: the shortest text that reads back as the stored value,
// with the system's decimal separator; "vazio" ("empty") for a field without value.
std::string RateText(const std::optional<double>& rate, messages::Language language);

// The applied table as the lookup names it: state and version where known ("SP 26.1.E"), else the
// IBPT file's name. Windows-1252.
std::string AppliedTableName(const BackupManifest& applied);

// A product that uses a code: its stored ClassFiscalExtenso finds the code in CADNCM as the update
// finds it.
struct NcmProduct {
  std::string codigo;  // trimmed (Windows-1252)
  std::string descricao;
  std::string ncm;  // ClassFiscalExtenso, trimmed
  Rates rates;      // the four PercTotalImpostos* as stored
  // The four stored values are not CADNCM's (one without value counts as different); false for
  // a code CADNCM does not hold.
  bool differs = false;
};

struct NcmMatch {
  std::string code;
  // CADNCM's four percentages (PercAproxTrib, ...Imp, ...Est, ...Mun); nullopt when CADNCM has no
  // record of the code (products name it, but the update left them without rates).
  std::optional<Rates> rates;
  // What the applied IBPT table says the code is; empty when it does not say, or is not known.
  std::string description;
  std::vector<NcmProduct> products;  // in description order, then code
  int productsDiffering = 0;
};

struct NcmLookupResult {
  NcmQuery query;
  std::vector<NcmMatch> matches;  // in code order
  // Where the descriptions come from: the update whose table the database holds, by its backup.
  enum class Descriptions {
    Recorded,     // that update's backup keeps them
    NoUpdate,     // no update of this database is recorded under the backup folder
    NotRecorded,  // the update's backup is of an earlier version, which kept none
  };
  Descriptions descriptions = Descriptions::NoUpdate;
  BackupManifest applied;  // the applied update's manifest, when one is recorded
  long long productsRead = 0;
};

// Looks `query` up in the database at `database` (as the table components take it), the
// descriptions from the runs of the database's history under `roots` (HistoryPlace::roots). The
// engine's and the table layer's errors leave as they are (a table that cannot be opened or read);
// BackupError when the applied update's descriptions are damaged.
NcmLookupResult LookUpNcm(const std::string& database,
                          const std::vector<std::filesystem::path>& roots, const NcmQuery& query);

}  // namespace update
