#include "paradox/schema.h"

namespace paradox {

std::string_view FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Alpha: return "Alpha";
    case FieldType::Date: return "Date";
    case FieldType::Short: return "Short";
    case FieldType::Long: return "Long";
    case FieldType::Money: return "Money";
    case FieldType::Number: return "Number";
    case FieldType::Logical: return "Logical";
    case FieldType::Memo: return "Memo";
    case FieldType::Binary: return "Binary";
    case FieldType::FormattedMemo: return "FormattedMemo";
    case FieldType::Ole: return "OLE";
    case FieldType::Graphic: return "Graphic";
    case FieldType::Time: return "Time";
    case FieldType::Timestamp: return "Timestamp";
    case FieldType::Autoinc: return "Autoinc";
    case FieldType::Bcd: return "BCD";
    case FieldType::Bytes: return "Bytes";
  }
  return "Unknown";
}

bool IsBlob(FieldType type) {
  switch (type) {
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic: return true;
    default: return false;
  }
}

int RecordWidth(const FieldDef& field) { return field.type == FieldType::Bcd ? 17 : field.size; }

std::vector<std::size_t> FieldOffsets(const std::vector<FieldDef>& fields) {
  std::vector<std::size_t> out;
  out.reserve(fields.size() + 1);
  std::size_t at = 0;
  for (const auto& f : fields) {
    out.push_back(at);
    at += static_cast<std::size_t>(RecordWidth(f));
  }
  out.push_back(at);
  return out;
}

}  // namespace paradox
