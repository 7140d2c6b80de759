#include "tables/stored_layout.h"

#include <stdexcept>

namespace tables {
namespace {

// 'ascii' ANSI order of Windows-1252, the engine's usual choice for such tables.
constexpr const char* kSortOrder = "DBWINUS0";

paradox::FieldDef StoredField(const FieldDecl& decl) {
  using paradox::FieldType;
  switch (decl.fieldClass) {
    case FieldClass::String:
      return {decl.name, FieldType::Alpha, decl.size};
    case FieldClass::Float:
      return {decl.name, FieldType::Number, 8};
    case FieldClass::Integer:
      return {decl.name, FieldType::Long, 4};
    case FieldClass::Date:
      return {decl.name, FieldType::Date, 4};
    case FieldClass::Time:
      return {decl.name, FieldType::Time, 4};
    case FieldClass::DateTime:
      return {decl.name, FieldType::Timestamp, 8};
    case FieldClass::Boolean:
      return {decl.name, FieldType::Logical, 1};
    // A BLOB field keeps its first `leader` bytes in the record, then 10 bytes pointing into the
    // .MB file; the memo's declared size is that leader.
    case FieldClass::Memo:
      return {decl.name, FieldType::Memo, decl.size + 10};
    case FieldClass::Graphic:
      return {decl.name, FieldType::Graphic, 10};
    case FieldClass::Blob:
      return {decl.name, FieldType::Binary, 10};
  }
  throw std::logic_error("unknown field class of " + decl.name);
}

}  // namespace

paradox::TableSchema StoredLayout(TTable& table) {
  paradox::TableSchema schema;
  for (const TField* field : table.Fields())
    schema.fields.push_back(StoredField(field->Declaration()));
  schema.keyFields = 1;
  schema.sortOrder = kSortOrder;
  schema.codePage = 1252;
  return schema;
}

}  // namespace tables
