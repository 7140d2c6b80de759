/*
 * Builds the JSON summary of an update by appending text in a fixed order, without a JSON library.
 * Small helpers turn each kind of value into a finished JSON token, either a quoted string or
 * null, and the main function supplies the names, commas and braces around them. Text held in
 * Windows-1252 is converted before quoting; paths and the source folder are quoted as UTF-8
 * already.
 */
#include "cli/summary_json.h"

#include <cstdio>

#include "text/cp1252.h"
#include "text/path_text.h"

namespace cli {
namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be taken for a control character. Bytes from 0x80 up are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Windows-1252 text, null when empty (the file does not give it).
std::string TextOrNull(const std::string& cp1252) {
  return cp1252.empty() ? "null" : Quoted(text::Cp1252ToUtf8(cp1252));
}

std::string DateOrNull(const std::optional<std::chrono::year_month_day>& date) {
  if (!date) return "null";
  char text[40];
  // Zero padding gives the ISO form: 5 January 2025 becomes "2025-01-05".
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date->year()),
                static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  return Quoted(text);
}

const char* ValidityName(update::Validity validity) {
  switch (validity) {
    case update::Validity::Valid:
      return "valid";
    case update::Validity::Expired:
      return "expired";
    case update::Validity::NotYet:
      return "not-yet-valid";
    // Shares the return below with any value outside the enumeration, so the caller gets a name in
    // every case.
    case update::Validity::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace

std::string SummaryJson(const update::UpdateRequest& request, const update::UpdateResult& result,
                        const std::string& fromFolder) {
  const update::TableFacts& f = result.facts;
  const update::UpdateCounters& c = result.counters;
  std::string differing = "[";
  for (const auto& name : f.differing)
    differing += (differing.size() > 1 ? ", " : "") + Quoted(name);
  differing += "]";
  const std::u8string backup = result.backup.u8string();

  std::string out = "{\n";
  // A request without a database is treated like an empty name and gives null.
  out += "  \"database\": " + TextOrNull(request.database.value_or("")) + ",\n";
  out +=
      "  \"file\": " +
      (request.fileName.empty() ? std::string("null") : Quoted(text::Utf8Path(request.fileName))) +
      ",\n";
  out += "  \"fromFolder\": " + (fromFolder.empty() ? std::string("null") : Quoted(fromFolder)) +
         ",\n";
  out += std::string("  \"dryRun\": ") + (request.dryRun ? "true" : "false") + ",\n";
  out += "  \"table\": {\n";
  out += "    \"version\": " + TextOrNull(f.version) + ",\n";
  out += "    \"key\": " + TextOrNull(f.key) + ",\n";
  out += "    \"source\": " + TextOrNull(f.source) + ",\n";
  out += "    \"state\": " + TextOrNull(f.state) + ",\n";
  out += "    \"validFrom\": " + DateOrNull(f.validFrom) + ",\n";
  out += "    \"validUntil\": " + DateOrNull(f.validUntil) + ",\n";
  out += "    \"validity\": " + Quoted(ValidityName(result.validity)) + ",\n";
  out += "    \"differing\": " + differing + "\n";
  out += "  },\n";
  out += "  \"counts\": {\n";
  out += "    \"productsUpdated\": " + std::to_string(c.productsUpdated) + ",\n";
  out += "    \"productsChanged\": " + std::to_string(c.productsChanged) + ",\n";
  out += "    \"productsWithoutNcm\": " + std::to_string(c.productsWithoutNcm) + ",\n";
  out += "    \"productsNotFound\": " + std::to_string(c.productsNotFound) + ",\n";
  out += "    \"ncmStored\": " + std::to_string(c.ncmStored) + ",\n";
  out += "    \"linesSkipped\": " + std::to_string(c.linesSkipped) + ",\n";
  out += "    \"linesMixingDecimalMarks\": " + std::to_string(c.linesMixingMarks) + "\n";
  out += "  },\n";
  // Only where the update found nothing to change in the NCM table, so that every other summary
  // reads as it always did.
  if (result.ncmUnchanged) {
    // Both members are absent otherwise, so a reader has to accept their absence. The commas stay
    // right either way, because "problems" always follows.
    out += "  \"ncmUnchanged\": true,\n";
    out +=
        std::string("  \"nothingWritten\": ") + (result.nothingWritten ? "true" : "false") + ",\n";
  }
  out += "  \"problems\": " + std::to_string(result.problems.size()) + ",\n";
  out +=
      "  \"backup\": " +
      (backup.empty() ? std::string("null") : Quoted(std::string(backup.begin(), backup.end()))) +
      "\n";
  out += "}\n";
  return out;
}

}  // namespace cli
