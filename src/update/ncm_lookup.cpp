/*
 * Answers a query about NCM codes by joining three sources: the descriptions recorded with the
 * applied update, the CADNCM records and the products of Cadpro. ParseNcmQuery turns the typed
 * text into digits or folded words, and LookUpNcm settles which codes are wanted, then walks the
 * products once to hang each on its code. CodeFinder ties a product's text to a stored code and
 * remembers the answer. CADNCM is read into a map before any search, because FindKey moves the
 * same table's current record. Codes are trimmed wherever they become keys, so that the maps agree
 * with each other.
 */
#include "update/ncm_lookup.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/decimal_separator.h"
#include "tables/declarations.h"
#include "tables/errors.h"
#include "tables/table.h"
#include "update/table_fields.h"
#include "update/text.h"
#include "update/undo_records.h"

namespace update {
namespace {

constexpr std::size_t kCodeDigits = 8;

// Windows-1252 letters with their accents taken off, from 0xC0 on; '\0' keeps the byte.
constexpr char kFolded[64] = {
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  // C0
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0,   'O', 'U', 'U', 'U', 'U', 'Y', 0,   0,    // D0
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  // E0
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0,   'O', 'U', 'U', 'U', 'U', 'Y', 0,   'Y',  // F0
};

// Works on single bytes, so the folded text keeps its length. A byte without an entry in the table
// or the switch comes back unchanged.
char FoldByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
  if (byte >= 0xC0) return kFolded[byte - 0xC0] != 0 ? kFolded[byte - 0xC0] : c;
  switch (byte) {
    case 0x8A:
    case 0x9A:
      return 'S';
    case 0x8E:
    case 0x9E:
      return 'Z';
    case 0x9F:
      return 'Y';
    default:
      return c;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string DigitsOf(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (IsDigit(c)) digits += c;
  }
  return digits;
}

// A word matches anywhere, also inside a longer one: "CAFE" is found in "DESCAFEINADO". An empty
// list would match every text, which is why ParseNcmQuery refuses a query without words.
bool HoldsEveryWord(const std::string& folded, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&folded](const std::string& word) {
    return folded.find(word) != std::string::npos;
  });
}

// The code a product's ClassFiscalExtenso finds, searched as the update searches it, once per
// distinct text.
class CodeFinder {
 public:
  explicit CodeFinder(tables::TTable& ncm) : ncm_(ncm), code_(ncm.FieldByName("CodigoNCM")) {}

  // The stored code; `found` false, and the text itself, when CADNCM holds none.
  const std::pair<std::string, bool>& Find(const std::string& ncmText) {
    // Products share few distinct texts, so a repeated one costs no table search. The returned
    // reference outlives later calls, since an unordered_map keeps its elements in place when it
    // grows.
    auto known = found_.find(ncmText);
    if (known != found_.end()) return known->second;
    std::pair<std::string, bool> result{ncmText, false};
    try {
      // A successful FindKey leaves the table on the record found, and code_ reads from there. The
      // stored code is returned rather than the searched text, so that differently written texts
      // that find one record share a key.
      if (ncm_.FindKey(ncmText)) result = {Trim(code_.AsString()), true};
    } catch (const tables::ConversionError&) {
      // A text that cannot be a key of the table finds nothing, as in the update.
    } catch (const tables::ValueRefusedError&) {
    }
    return found_.emplace(ncmText, std::move(result)).first->second;
  }

 private:
  tables::TTable& ncm_;
  tables::TField& code_;
  std::unordered_map<std::string, std::pair<std::string, bool>> found_;
};

std::unique_ptr<tables::TTable> OpenForReading(std::unique_ptr<tables::TTable> table,
                                               const std::string& database) {
  table->SetDatabaseName(database);
  table->SetReadOnly(true);
  table->SetIndexName(kPrimaryIndex);
  table->Open();
  return table;
}

// A field without value stays nullopt, which keeps "no rate" apart from a stored 0.
Rates ReadRates(tables::TField* const (&fields)[4]) {
  Rates rates;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!fields[i]->IsNull()) rates[i] = fields[i]->AsFloat();
  }
  return rates;
}

// The comparison is exact, with no tolerance. A missing value on either side makes the rates
// differ, even when both sides lack it.
bool SameRates(const Rates& product, const Rates& ncm) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!product[i] || !ncm[i] || *product[i] != *ncm[i]) return false;
  }
  return true;
}

}  // namespace

std::string RateText(const std::optional<double>& rate, messages::Language language) {
  if (!rate) return messages::Message(messages::Id::UpdateDryRunNoValue).Worded(language);
  char buffer[64];
  // to_chars writes a "." under any locale, so that is the only mark to replace: 13.45 becomes
  // "13,45" where the system's separator is a comma. The shortest form of a double fits well
  // within 64 bytes.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *rate);
  std::string text(buffer, result.ptr);
  const std::size_t point = text.find('.');
  if (point != std::string::npos) text[point] = platform::DecimalSeparator();
  return text;
}

std::string AppliedTableName(const BackupManifest& applied) {
  std::string name = applied.tableState;
  if (!applied.tableVersion.empty()) name += (name.empty() ? "" : " ") + applied.tableVersion;
  if (!name.empty()) return name;
  // Either slash ends the folder part, so "C:\ibpt\tabela.csv" gives "tabela.csv" whatever system
  // runs the lookup.
  const std::size_t slash = applied.ibptFile.find_last_of("/\\");
  return slash == std::string::npos ? applied.ibptFile : applied.ibptFile.substr(slash + 1);
}

std::string FoldForSearch(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldByte(c);
  return out;
}

std::optional<NcmQuery> ParseNcmQuery(std::string_view text) {
  const std::string_view trimmed = TrimmedView(text);
  NcmQuery query;
  // One character other than a digit, a dot, a blank or a hyphen makes the whole text a search by
  // words: "2202.10" is a prefix, "2202 suco" is two words.
  const bool codeLike = !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return IsDigit(c) || c == '.' || c == ' ' || c == '-';
  });
  if (codeLike) {
    query.digits = DigitsOf(trimmed);
    if (query.digits.empty()) return std::nullopt;
    // Nine digits or more also count as a full code. They are not cut to eight, so they match only
    // a code of exactly those digits.
    query.kind = query.digits.size() >= kCodeDigits ? NcmQuery::Kind::Code : NcmQuery::Kind::Prefix;
    return query;
  }
  std::size_t start = 0;
  while (start < trimmed.size()) {
    std::size_t end = start;
    while (end < trimmed.size() && static_cast<unsigned char>(trimmed[end]) > ' ') ++end;
    // Two blanks in a row leave end equal to start, and no empty word is stored; an empty word
    // would be found in every description.
    if (end > start) query.words.push_back(FoldForSearch(trimmed.substr(start, end - start)));
    start = end + 1;
  }
  const bool holdsLetterOrDigit = std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return IsDigit(c) || (FoldByte(c) >= 'A' && FoldByte(c) <= 'Z') || byte >= 0xC0;
  });
  if (query.words.empty() || !holdsLetterOrDigit) return std::nullopt;
  query.kind = NcmQuery::Kind::Words;
  return query;
}

NcmLookupResult LookUpNcm(const std::string& database,
                          const std::vector<std::filesystem::path>& roots, const NcmQuery& query) {
  NcmLookupResult result;
  result.query = query;

  // What the applied table says, read before the tables so that a damaged backup fails at once.
  std::map<std::string, std::string> descriptions;
  const TablesHistory history = HistoryOf(ListRuns(roots, database));
  if (history.applied) {
    result.applied = history.applied->manifest;
    if (auto recorded = ReadIbptDescriptions(history.applied->folder)) {
      result.descriptions = NcmLookupResult::Descriptions::Recorded;
      for (NcmDescription& entry : *recorded) {
        // emplace keeps the first description when a code is recorded twice.
        descriptions.emplace(std::move(entry.code), std::move(entry.description));
      }
    } else {
      result.descriptions = NcmLookupResult::Descriptions::NotRecorded;
    }
  }

  // Only for queries by digits: a query by words has empty digits, and as a prefix those would
  // match every code.
  const auto prefixMatches = [&query](const std::string& code) {
    if (query.kind == NcmQuery::Kind::Code) return code == query.digits;
    return code.compare(0, query.digits.size(), query.digits) == 0;
  };

  auto ncm = OpenForReading(tables::MakeCadNCM(), database);
  auto products = OpenForReading(tables::MakeCadpro(), database);
  tables::TTable::BatchScope ncmBatch(*ncm);
  tables::TTable::BatchScope productBatch(*products);

  // Every CADNCM record: a few thousand, a fraction of the products.
  std::map<std::string, Rates> ncmRates;
  {
    tables::TField& code = ncm->FieldByName("CodigoNCM");
    tables::TField* rates[4];
    for (std::size_t i = 0; i < 4; ++i) rates[i] = &ncm->FieldByName(kNcmRates[i]);
    for (ncm->First(); !ncm->Eof(); ncm->Next())
      ncmRates.emplace(Trim(code.AsString()), ReadRates(rates));
  }

  tables::TField& codigo = products->FieldByName("Codigo");
  tables::TField& descricao = products->FieldByName("Descricao");
  tables::TField& ncmField = products->FieldByName("ClassFiscalExtenso");
  tables::TField* productRates[4];
  for (std::size_t i = 0; i < 4; ++i) productRates[i] = &products->FieldByName(kProductRates[i]);
  // Made after the walk over CADNCM has ended, since each search moves that table's current record
  // and would upset a walk in progress.
  CodeFinder finder(*ncm);

  // The codes asked for. By words, they are known only once every description has been read: a
  // first pass finds them, the second takes their products.
  std::unordered_set<std::string> wanted;
  const bool byWords = query.kind == NcmQuery::Kind::Words;
  if (byWords) {
    for (const auto& [code, text] : descriptions) {
      // A recorded description counts only when CADNCM holds its code; codes of the applied table
      // without a record there are left out.
      if (ncmRates.count(code) != 0 && HoldsEveryWord(FoldForSearch(text), query.words)) {
        wanted.insert(code);
      }
    }
    for (products->First(); !products->Eof(); products->Next()) {
      const std::string ncmText = Trim(ncmField.AsString());
      if (ncmText.empty()) continue;
      if (HoldsEveryWord(FoldForSearch(descricao.AsString()), query.words)) {
        // When CADNCM has no such code, Find gives back the product's own text. That text becomes
        // the wanted code, and the match is later shown without rates.
        wanted.insert(finder.Find(ncmText).first);
      }
    }
  } else {
    for (const auto& entry : ncmRates) {
      if (prefixMatches(entry.first)) wanted.insert(entry.first);
    }
  }

  std::map<std::string, NcmMatch> matches;
  // Every wanted code gets its entry now, so a code that no product uses still appears in the
  // result, with an empty product list.
  for (const std::string& code : wanted) matches[code].code = code;
  for (products->First(); !products->Eof(); products->Next()) {
    ++result.productsRead;
    // A product without a fiscal text is counted as read but can belong to no match.
    const std::string ncmText = Trim(ncmField.AsString());
    if (ncmText.empty()) continue;
    const auto& [code, inTable] = finder.Find(ncmText);
    auto match = matches.find(code);
    if (match == matches.end()) {
      // A code products name that CADNCM lacks is asked for by its digits: "2202.10.00" is shown
      // beside 22021000, for the operator to see why its products get no rates.
      if (byWords || inTable || !prefixMatches(DigitsOf(code))) continue;
      match = matches.emplace(code, NcmMatch{}).first;
      match->second.code = code;
    }
    NcmProduct product{Trim(codigo.AsString()), Trim(descricao.AsString()), ncmText,
                       ReadRates(productRates)};
    // at() throws for an absent key. It finds this one because inTable means that the code came
    // from a CADNCM record, trimmed just as the keys of ncmRates were.
    if (inTable) product.differs = !SameRates(product.rates, ncmRates.at(code));
    match->second.products.push_back(std::move(product));
  }
  products->Close();
  ncm->Close();

  result.matches.reserve(matches.size());
  for (auto& [code, match] : matches) {
    const auto rates = ncmRates.find(code);
    if (rates != ncmRates.end()) match.rates = rates->second;
    const auto description = descriptions.find(code);
    if (description != descriptions.end()) match.description = description->second;
    // Descriptions are compared as stored, byte by byte and unfolded, so accented capitals sort
    // after "Z". The product's code settles equal descriptions, which keeps the order the same
    // from run to run.
    std::sort(match.products.begin(), match.products.end(),
              [](const NcmProduct& a, const NcmProduct& b) {
                return a.descricao != b.descricao ? a.descricao < b.descricao : a.codigo < b.codigo;
              });
    match.productsDiffering =
        static_cast<int>(std::count_if(match.products.begin(), match.products.end(),
                                       [](const NcmProduct& p) { return p.differs; }));
    result.matches.push_back(std::move(match));
  }
  return result;
}

}  // namespace update
