// The part of an update that tells, before the NCM table is emptied, whether refilling it would
// give back exactly the records it holds: then it is neither emptied nor written.
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "paradox/schema.h"
#include "platform/decimal_separator.h"
#include "tables/declarations.h"
#include "tables/float_text.h"
#include "tables/scratch_table.h"
#include "tables/table.h"
#include "update/table_fields.h"
#include "update/tax_update.h"
#include "update/text.h"

namespace update {
namespace {

bool SameBits(const Rates& a, const Rates& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (a[i] && std::bit_cast<std::uint64_t>(*a[i]) != std::bit_cast<std::uint64_t>(*b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TaxUpdate::NcmTableMayHoldTheFile() {
  // The file holds at least one line the table takes whole (LoadCheckedFile): the refill stores it.
  if (savedNcm_.empty()) return false;
  // The first line of each code with its rates as the fields would read them; a line whose rates
  // do not all read stands for no value here (its store may be refused and a later line win).
  struct FirstLine {
    Rates rates;
    bool whole = true;
  };
  const char separator = platform::DecimalSeparator();
  std::unordered_map<std::string, FirstLine> firstLines;
  firstLines.reserve(lines_.size());
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    const ibpt::LineFields fields = ParseIbptLine(i);
    if (fields.mixedDecimalMarks) continue;
    auto [line, fresh] = firstLines.try_emplace(Trim(fields.code));
    if (!fresh || line->first.empty()) continue;
    for (std::size_t k = 0; k < fields.rates.size(); ++k) {
      line->second.rates[k] = tables::ParseFloatText(Trim(fields.rates[k]), separator);
      if (!line->second.rates[k]) line->second.whole = false;
    }
  }
  if (savedNcm_.size() > firstLines.size()) return false;
  // A record whose code no line holds as it stands may come from a line whose code the field
  // cut (a service's nine digits in eight); the full comparison below tells it.
  std::unordered_set<std::string_view> cutCodes;
  for (const NcmBackupRecord& record : savedNcm_) {
    const auto line = firstLines.find(record.code);
    if (line == firstLines.end()) {
      if (cutCodes.empty()) {
        for (const auto& [fileCode, unused] : firstLines) {
          for (std::size_t size = 1; size < fileCode.size(); ++size) {
            cutCodes.insert(std::string_view(fileCode).substr(0, size));
          }
        }
      }
      if (!cutCodes.contains(record.code)) return false;
    } else if (line->second.whole && !SameBits(line->second.rates, record.rates)) {
      return false;
    }
  }
  return true;
}

bool TaxUpdate::NcmRefillChangesNothing() {
  // Most updates bring other rates: they are told apart in memory, from the backup's records.
  if (!NcmTableMayHoldTheFile()) return false;
  // The refill made for real, into an empty table of the shop's layout: what it stores, refuses
  // and skips is what the shop's table would, and its records compare with the shop's byte for
  // byte, in key order. Its counters and skipped lines are the update's.
  try {
    tables::ScratchTable scratch(tbCadNCM_.StoredInfo(), tbCadNCM_.TableName());
    std::unique_ptr<tables::TTable> ncm = tables::MakeCadNCM();
    ncm->SetDatabaseName(scratch.DatabaseName());
    ncm->SetIndexName(kPrimaryIndex);
    ncm->Open();
    RefillNcmTable(*ncm);
    std::string refilled;
    refilled.reserve(savedNcmStored_.size());
    {
      tables::TTable::BatchScope batch(*ncm);
      for (ncm->First(); !ncm->Eof() && refilled.size() <= savedNcmStored_.size(); ncm->Next()) {
        refilled.append(ncm->CurrentStoredRecord());
      }
    }
    ncm->Close();
    if (refilled == savedNcmStored_) return true;
  } catch (const std::exception&) {
    // Only the comparison failed (a temporary folder that cannot be written): the refill goes
    // ahead as it always did, and tells its own failures.
  }
  result_.counters.ncmStored = 0;
  result_.counters.linesSkipped = 0;
  result_.skippedLines.clear();
  return false;
}

}  // namespace update
