/*
 * Fills and reads test tables directly through the paradox engine, so that the table components
 * can be checked against data that did not pass through them. Each function opens the table anew
 * for its own call. The two Number overloads convert in opposite directions and keep a blank
 * distinct from zero.
 */
#include "table_files.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <ostream>

#include "paradox/table.h"

namespace tables::testing_support {
namespace fs = std::filesystem;

void CreateTable(const fs::path& folder, const std::string& fileName,
                 const paradox::TableSchema& schema) {
  paradox::Table::Create(folder, fileName, schema);
}

namespace {
// No value becomes monostate, which the engine stores as a blank field.
paradox::Value Number(const std::optional<double>& value) {
  if (!value) return std::monostate{};
  return *value;
}
// Any alternative other than double gives nullopt, so a text value would look blank here.
std::optional<double> Number(const paradox::Value& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return std::nullopt;
}
}  // namespace

void AddNcmRows(const fs::path& folder, const std::vector<NcmRow>& rows,
                const std::string& fileName) {
  auto table = paradox::Table::Open(folder, fileName, paradox::Access::Write);
  // Fields are set by position, so the table must hold the code and then the four percentages in
  // this order. A schema with swapped fields would be filled wrongly or refused.
  for (const NcmRow& row : rows) {
    auto record = table->BlankRecord();
    table->Set(record, 0, row.code);
    table->Set(record, 1, Number(row.trib));
    table->Set(record, 2, Number(row.tribImp));
    table->Set(record, 3, Number(row.tribEst));
    table->Set(record, 4, Number(row.tribMun));
    table->Insert(record);
  }
}

std::vector<NcmRow> ReadNcmRows(const fs::path& folder, const std::string& fileName) {
  auto table = paradox::Table::Open(folder, fileName, paradox::Access::Read);
  auto cursor = table->OpenCursor("");
  std::vector<NcmRow> rows;
  // First and Next both tell whether the cursor stands on a record, so an empty table gives an
  // empty vector.
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    const auto& record = cursor->Record();
    NcmRow row;
    const paradox::Value code = table->Get(record, 0);
    if (const auto* text = std::get_if<std::string>(&code)) row.code = *text;
    row.trib = Number(table->Get(record, 1));
    row.tribImp = Number(table->Get(record, 2));
    row.tribEst = Number(table->Get(record, 3));
    row.tribMun = Number(table->Get(record, 4));
    rows.push_back(row);
  }
  return rows;
}

void AddProducts(const fs::path& folder, const std::vector<ProductRow>& rows) {
  auto table = paradox::Table::Open(folder, "CADPRO.DB", paradox::Access::Write);
  // Only this field is found by name; the code and description are expected at positions 0 and 1.
  const int classFiscalExtenso = table->FieldIndex("ClassFiscalExtenso");
  for (const ProductRow& row : rows) {
    auto record = table->BlankRecord();
    table->Set(record, 0, row.codigo);
    table->Set(record, 1, row.descricao);
    table->Set(record, classFiscalExtenso, row.classFiscalExtenso);
    table->Insert(record);
  }
}

// An exception with an empty text looks the same as success, and one not derived from
// std::exception passes through to the caller.
std::string Raised(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Doubles are compared exactly, which suits values stored and read back unchanged. Two blanks are
// equal, but a blank never equals 0.
bool operator==(const NcmRow& a, const NcmRow& b) {
  return a.code == b.code && a.trib == b.trib && a.tribImp == b.tribImp && a.tribEst == b.tribEst &&
         a.tribMun == b.tribMun;
}

// googletest finds this operator by argument-dependent lookup and uses it to print rows in failed
// comparisons.
std::ostream& operator<<(std::ostream& out, const NcmRow& row) {
  auto show = [&](const std::optional<double>& v) {
    if (v) {
      out << *v;
    } else {
      out << "null";
    }
  };
  out << "{'" << row.code << "', ";
  show(row.trib);
  out << ", ";
  show(row.tribImp);
  out << ", ";
  show(row.tribEst);
  out << ", ";
  show(row.tribMun);
  return out << "}";
}

}  // namespace tables::testing_support
