/*
 * Supplies products as lists of field name and value pairs from two sources. GenerateProducts
 * builds them one at a time from the catalogue and a seeded random sequence, handing each to a
 * callback. ReadProductsCsv parses a whole file and returns its products together, so one bad cell
 * means none are returned. It matches the header against the product table's fields, and each
 * column's declaration then decides how CsvValue converts the cells. Both sources get their engine
 * dates from DayNumber.
 */
#include "demo/products.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "demo/catalogue.h"
#include "tables/declarations.h"
#include "text/cp1252.h"
#include "text/csv.h"

namespace demo {
namespace {

// Appends the check digit: digits are weighted 1, 3, 1, 3 from the left, and the check brings the
// sum to a multiple of ten. 789100000000 sums to 7 + 24 + 9 + 3 = 43, so the check is 7. The
// argument must fit in twelve digits, since position 12 is overwritten.
std::string Ean13(std::uint64_t twelveDigits) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%012llu", static_cast<unsigned long long>(twelveDigits));
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer remainder turns 10 into 0 when the sum is already a multiple of ten; without it the
  // character written would not be a digit.
  digits[12] = static_cast<char>('0' + (10 - sum % 10) % 10);
  digits[13] = '\0';
  return digits;
}

// Turns "01012100" into "0101.21.00"; text shorter than six characters makes substr throw.
std::string Dotted(std::string_view ncm) {
  return std::string(ncm.substr(0, 4)) + "." + std::string(ncm.substr(4, 2)) + "." +
         std::string(ncm.substr(6, 2));
}

}  // namespace

std::int32_t DayNumber(int year, unsigned month, unsigned day) {
  // Days since 1970-01-01 of a proleptic Gregorian date (the usual era arithmetic).
  auto daysFromCivil = [](int y, unsigned m, unsigned d) -> long long {
    // January and February count with the year before, so that a leap day falls at the end of the
    // counted year and the month formula needs no leap case.
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(y - era * 400);
    const unsigned dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
  };
  // Both counts share an origin, which cancels out, and the + 1 makes 0001-01-01 day 1; 1970-01-01
  // becomes 719163.
  return static_cast<std::int32_t>(daysFromCivil(year, month, day) - daysFromCivil(1, 1, 1) + 1);
}

void GenerateProducts(int count, const std::function<void(const ProductValues&)>& sink,
                      std::uint32_t seed) {
  std::mt19937 random(seed);
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto catalogue = Catalogue();
  const auto brands = Brands();
  const auto absent = AbsentCodes();
  // One list is reused for all products, so the sink must copy whatever it keeps past its call.
  ProductValues product;
  for (int i = 0; i < count; ++i) {
    const CatalogueItem& item = catalogue[below(catalogue.size())];
    const std::string_view brand = brands[below(brands.size())];

    // Most products carry their code as it should be; the rest show what shops really have.
    std::string ncm(item.ncm);
    // One draw from 0 to 99 picks the form: 6% an absent code, 3% none, 2% blanks, 3% a suffix, 1%
    // dotted, 3% a space on each side, and the other 82% the catalogue code untouched.
    const std::size_t kind = below(100);
    if (kind < 6) {
      ncm = std::string(absent[below(absent.size())]);
    } else if (kind < 9) {
      ncm = "";
    } else if (kind < 11) {
      ncm = kind == 9 ? "   " : " \t ";
    } else if (kind < 14) {
      ncm += kind == 11 ? " X" : "-01";  // found by its first 8 characters
    } else if (kind < 15) {
      ncm = Dotted(item.ncm);  // its first 8 characters are no code
    } else if (kind < 18) {
      ncm = " " + ncm + " ";
    }

    product.clear();
    // Ascending codes: a shop's table is filled in code order, and so is the engine's fastest.
    product.emplace_back("Codigo", Ean13(789100000000ULL + static_cast<std::uint64_t>(i) * 37));
    product.emplace_back("Descricao", std::string(item.description) + " " + std::string(brand));
    product.emplace_back("Unidade", std::string(item.unit));
    product.emplace_back("Class1", std::string("00") + std::to_string(1 + below(9)));
    product.emplace_back("PercIPI", below(5) == 0 ? 5.0 : 0.0);
    product.emplace_back("CodTrib", std::string("T01"));
    product.emplace_back("CodTribBalcao", std::string("T01"));
    product.emplace_back("ClassFiscal", std::string("00"));
    product.emplace_back("SitTributaria", std::string(below(3) == 0 ? "060" : "000"));
    product.emplace_back("IcmsIntra", 18.0);
    // Depends on position, not on chance: products 7, 47, 87 and so on get the note, so 200
    // products have five.
    if (i % 40 == 7) {
      product.emplace_back("Observacoes",
                           std::string("Produto cadastrado na demonstra\xE7\xE3o. Conferir "
                                       "validade e lote antes da venda."));
    }
    product.emplace_back("Status", std::string("ATIVO"));
    if (item.unit == "KG") product.emplace_back("PesoUnidadeBalanca", std::string("1.000"));
    product.emplace_back("Validade", static_cast<std::int32_t>(item.unit == "KG" ? 5 : 365));
    product.emplace_back("DecimaisPreco", static_cast<std::int32_t>(2));
    // Days stop at 28 so that the date exists in every month.
    product.emplace_back("DataAlter",
                         paradox::Date{DayNumber(2025, 1 + static_cast<unsigned>(below(12)),
                                                 1 + static_cast<unsigned>(below(28)))});
    product.emplace_back(
        "HoraAlter",
        paradox::Time{static_cast<std::int32_t>((8 + below(10)) * 3600000 + below(3600) * 1000)});
    product.emplace_back("Consignacao", std::string("N"));
    product.emplace_back("Dollar", std::string("N"));
    product.emplace_back("Kit", std::string("N"));
    product.emplace_back("ListaPreco", std::string("S"));
    product.emplace_back("Categoria", std::string(item.category));
    // An empty code leaves the field out and so without value, while the blank texts are passed on
    // as they are.
    if (!ncm.empty()) product.emplace_back("ClassFiscalExtenso", ncm);
    product.emplace_back("Coleta", std::string("N"));
    product.emplace_back("RegraCalcICMS", std::string("PADRAO"));
    product.emplace_back("LojaVirtual", std::string("N"));
    product.emplace_back("ICMS_Origem", std::string("0"));
    product.emplace_back("ICMS_ModBC", std::string("3"));
    product.emplace_back("PIS_CST", std::string("01"));
    product.emplace_back("PIS_Aliquota", 1.65);
    product.emplace_back("COFINS_CST", std::string("01"));
    product.emplace_back("COFINS_Aliquota", 7.6);
    product.emplace_back("IPI_CST", std::string("99"));
    product.emplace_back("ICMS_ModBCST", std::string("4"));
    // The catalogue item's own code, even where ClassFiscalExtenso was given an absent, blank or
    // altered one.
    product.emplace_back("NCM", Dotted(item.ncm));
    product.emplace_back("CFOPVendaEstadual", std::string("5102"));
    product.emplace_back("CFOPVendaInterEst", std::string("6102"));
    product.emplace_back("CFOPEntrada", std::string("1102"));
    product.emplace_back("BaseMoeda", std::string("REAL"));
    // Last year's rates, which the update will replace.
    if (below(10) < 7) {
      product.emplace_back("PercTotalImpostos", 13.45);
      product.emplace_back("PercTotalImpostosImp", 15.45);
      product.emplace_back("PercTotalImpostosEst", 18.0);
      product.emplace_back("PercTotalImpostosMun", 0.0);
    }
    sink(product);
  }
}

namespace {

// The row counts from 1 with the header as row 1, which is why the data loop passes r + 1.
[[noreturn]] void CsvFail(const std::filesystem::path& file, std::size_t row,
                          const std::string& what) {
  throw std::runtime_error(file.string() + ", row " + std::to_string(row) + ": " + what);
}

// The whole text must be a number: from_chars stops at the first character it cannot use, so
// "12,5" is refused for its comma. Leading spaces, a plus sign and values out of range for the
// type are refused too.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

paradox::Value CsvValue(const tables::FieldDecl& decl, const std::string& cell,
                        const std::filesystem::path& file, std::size_t row) {
  // Throws in every case, which is why the branches below use their result without another test.
  const auto fail = [&](const std::string& what) {
    CsvFail(file, row, "field " + decl.name + ": " + what + " \"" + cell + "\"");
  };
  switch (decl.fieldClass) {
    case tables::FieldClass::String:
    case tables::FieldClass::Memo: {
      auto text = text::Utf8ToCp1252(cell);
      if (!text) fail("not UTF-8 text that Windows-1252 can hold:");
      return *text;
    }
    case tables::FieldClass::Float: {
      // from_chars reads '.' whatever the locale says.
      auto value = ParseNumber<double>(cell);
      if (!value) fail("not a number:");
      return *value;
    }
    case tables::FieldClass::Integer: {
      auto value = ParseNumber<std::int32_t>(cell);
      if (!value) fail("not a whole number:");
      return *value;
    }
    case tables::FieldClass::Date: {
      int y = 0;
      unsigned m = 0, d = 0;
      char tail = 0;
      // The extra %c counts as a fourth value when text follows the day, so only a count of
      // exactly three is accepted. One-digit months and days are taken as well.
      if (std::sscanf(cell.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 ||
          d < 1 || d > 31) {
        fail("not a date (YYYY-MM-DD):");
      }
      return paradox::Date{DayNumber(y, m, d)};
    }
    case tables::FieldClass::Time: {
      unsigned h = 0, m = 0, s = 0;
      char tail = 0;
      const int read = std::sscanf(cell.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail);
      if ((read != 2 && read != 3) || h > 23 || m > 59 || s > 59) fail("not a time (HH:MM[:SS]):");
      // Seconds stay 0 when left out: "08:30" gives 30600 seconds, or 30600000 milliseconds.
      return paradox::Time{static_cast<std::int32_t>((h * 3600 + m * 60 + s) * 1000)};
    }
    case tables::FieldClass::Graphic:
    case tables::FieldClass::Blob: {
      const std::filesystem::path image = file.parent_path() / std::filesystem::u8path(cell);
      std::ifstream in(image, std::ios::binary);
      if (!in) fail("cannot read the file");
      return paradox::Bytes{std::string(std::istreambuf_iterator<char>(in), {})};
    }
    default:
      fail("cannot be given in a CSV file:");
  }
  // Not reached, since fail throws; it gives the compiler a return after the switch.
  return {};
}

}  // namespace

std::vector<ProductValues> ReadProductsCsv(const std::filesystem::path& csvFile) {
  std::ifstream in(csvFile, std::ios::binary);
  if (!in) throw std::runtime_error(csvFile.string() + ": cannot open the products file");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string csv = buffer.str();
  if (csv.rfind("\xEF\xBB\xBF", 0) == 0) csv.erase(0, 3);  // spreadsheets write a BOM
  std::vector<std::vector<std::string>> rows;
  try {
    rows = text::SplitCsv(csv, ',');
  } catch (const text::CsvQuoteError& e) {
    CsvFail(csvFile, e.Row(), "a quoted field is not closed");
  }
  if (rows.empty()) throw std::runtime_error(csvFile.string() + ": no header row");

  const auto cadpro = tables::MakeCadpro();
  std::vector<tables::FieldDecl> columns;
  for (const std::string& name : rows[0]) {
    const tables::TField* match = nullptr;
    for (const tables::TField* field : cadpro->Fields()) {
      if (EqualNoCase(field->FieldName(), name)) match = field;
    }
    if (match == nullptr) CsvFail(csvFile, 1, "\"" + name + "\" is not a product field");
    for (const auto& known : columns) {
      // Compared by the table's own spelling, so "codigo" and "CODIGO" count as the same field.
      if (known.name == match->FieldName()) CsvFail(csvFile, 1, name + " is named twice");
    }
    columns.push_back(match->Declaration());
  }

  std::vector<ProductValues> products;
  products.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    // In a file with one column this also skips a row whose only cell is empty.
    if (cells.size() == 1 && cells[0].empty()) continue;  // a blank line
    if (cells.size() != columns.size()) {
      CsvFail(csvFile, r + 1,
              std::to_string(cells.size()) + " cells where the header has " +
                  std::to_string(columns.size()));
    }
    ProductValues product;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].empty()) continue;
      product.emplace_back(columns[c].name, CsvValue(columns[c], cells[c], csvFile, r + 1));
    }
    products.push_back(std::move(product));
  }
  return products;
}

}  // namespace demo
