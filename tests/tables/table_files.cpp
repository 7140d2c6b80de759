#include "table_files.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "paradox/table.h"
#include "tables/declarations.h"

namespace tables::testing_support {
namespace fs = std::filesystem;
using paradox::FieldDef;
using paradox::FieldType;

paradox::TableSchema NcmSchema() {
  paradox::TableSchema schema;
  schema.fields = {FieldDef{"CodigoNCM", FieldType::Alpha, 8},
                   FieldDef{"PercAproxTrib", FieldType::Number, 8},
                   FieldDef{"PercAproxTribImp", FieldType::Number, 8},
                   FieldDef{"PercAproxTribEst", FieldType::Number, 8},
                   FieldDef{"PercAproxTribMun", FieldType::Number, 8}};
  schema.keyFields = 1;
  return schema;
}

paradox::TableSchema SchemaFor(const std::vector<FieldDecl>& fields, int keyFields) {
  paradox::TableSchema schema;
  for (const FieldDecl& decl : fields) {
    FieldDef def{decl.name, FieldType::Alpha, decl.size};
    switch (decl.fieldClass) {
      case FieldClass::String: break;
      case FieldClass::Float: def = {decl.name, FieldType::Number, 8}; break;
      case FieldClass::Integer: def = {decl.name, FieldType::Long, 4}; break;
      case FieldClass::Date: def = {decl.name, FieldType::Date, 4}; break;
      case FieldClass::Time: def = {decl.name, FieldType::Time, 4}; break;
      case FieldClass::DateTime: def = {decl.name, FieldType::Timestamp, 8}; break;
      case FieldClass::Memo: def = {decl.name, FieldType::Memo, 20}; break;
      case FieldClass::Graphic: def = {decl.name, FieldType::Graphic, 11}; break;
      case FieldClass::Blob: def = {decl.name, FieldType::Binary, 11}; break;
      case FieldClass::Boolean: def = {decl.name, FieldType::Logical, 1}; break;
    }
    schema.fields.push_back(def);
  }
  schema.keyFields = keyFields;
  return schema;
}

paradox::TableSchema ProductSchema() {
  const auto product = MakeCadpro();
  std::vector<FieldDecl> decls;
  for (TField* field : product->Fields()) decls.push_back(field->Declaration());
  paradox::TableSchema schema = SchemaFor(decls, 1);
  paradox::IndexDef byDescription;
  byDescription.name = "idxCadproDescricao";
  byDescription.fields = {1};
  byDescription.caseInsensitive = false;
  schema.indexes.push_back(byDescription);
  return schema;
}

void CreateTable(const fs::path& folder, const std::string& fileName,
                 const paradox::TableSchema& schema) {
  paradox::Table::Create(folder, fileName, schema);
}

namespace {
paradox::Value Number(const std::optional<double>& value) {
  if (!value) return std::monostate{};
  return *value;
}
std::optional<double> Number(const paradox::Value& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return std::nullopt;
}
}  // namespace

void AddNcmRows(const fs::path& folder, const std::vector<NcmRow>& rows,
                const std::string& fileName) {
  auto table = paradox::Table::Open(folder, fileName, paradox::Access::Write);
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
  const int classFiscalExtenso = table->FieldIndex("ClassFiscalExtenso");
  for (const ProductRow& row : rows) {
    auto record = table->BlankRecord();
    table->Set(record, 0, row.codigo);
    table->Set(record, 1, row.descricao);
    table->Set(record, classFiscalExtenso, row.classFiscalExtenso);
    table->Insert(record);
  }
}

void CopyFamily(const fs::path& from, const std::string& stem, const fs::path& to) {
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (lower(name).rfind(lower(stem) + ".", 0) == 0) {
      fs::copy_file(entry.path(), to / name);
      fs::permissions(to / name, fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
}

bool operator==(const NcmRow& a, const NcmRow& b) {
  return a.code == b.code && a.trib == b.trib && a.tribImp == b.tribImp &&
         a.tribEst == b.tribEst && a.tribMun == b.tribMun;
}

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
