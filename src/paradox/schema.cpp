/*
 * Answers questions about field types from fixed switches: printed name, BLOB or not, and which
 * size bytes are legal. No state is kept and no file is read. RecordWidth turns a size byte into
 * stored bytes, and FieldOffsets sums those widths into a record's layout.
 */
#include "paradox/schema.h"

namespace paradox {

std::string_view FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Alpha:
      return "Alpha";
    case FieldType::Date:
      return "Date";
    case FieldType::Short:
      return "Short";
    case FieldType::Long:
      return "Long";
    case FieldType::Money:
      return "Money";
    case FieldType::Number:
      return "Number";
    case FieldType::Logical:
      return "Logical";
    case FieldType::Memo:
      return "Memo";
    case FieldType::Binary:
      return "Binary";
    case FieldType::FormattedMemo:
      return "FormattedMemo";
    case FieldType::Ole:
      return "OLE";
    case FieldType::Graphic:
      return "Graphic";
    case FieldType::Time:
      return "Time";
    case FieldType::Timestamp:
      return "Timestamp";
    case FieldType::Autoinc:
      return "Autoinc";
    case FieldType::Bcd:
      return "BCD";
    case FieldType::Bytes:
      return "Bytes";
  }
  // A value outside the enum matches no case and ends here instead of failing.
  return "Unknown";
}

bool IsBlob(FieldType type) {
  switch (type) {
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic:
      return true;
    default:
      return false;
  }
}

bool FieldSizeValid(FieldType type, int size, bool creating) {
  switch (type) {
    case FieldType::Alpha:
    case FieldType::Bytes:
      return size >= 1 && size <= 255;
    case FieldType::Date:
    case FieldType::Long:
    case FieldType::Time:
    case FieldType::Autoinc:
      return size == 4;
    case FieldType::Short:
      return size == 2;
    case FieldType::Money:
    case FieldType::Number:
    case FieldType::Timestamp:
      return size == 8;
    case FieldType::Logical:
      return size == 1;
    case FieldType::Memo:
    case FieldType::FormattedMemo:
      return size >= (creating ? 11 : 10) && size <= 250;
    case FieldType::Binary:
    case FieldType::Ole:
    case FieldType::Graphic:
      // Size 10, an empty leader, passes here even when creating, unlike for the memo types.
      return size >= 10 && size <= 250;
    case FieldType::Bcd:
      return size >= 0 && size <= 32;
  }
  return false;
}

// A BCD size byte counts decimals, so taking it as a width would shift every field after it.
int RecordWidth(const FieldDef& field) { return field.type == FieldType::Bcd ? 17 : field.size; }

// Running sum of widths: Alpha 10, BCD with 2 decimals and Short give 0, 10, 27, 29.
std::vector<std::size_t> FieldOffsets(const std::vector<FieldDef>& fields) {
  std::vector<std::size_t> out;
  out.reserve(fields.size() + 1);
  std::size_t at = 0;
  for (const auto& f : fields) {
    out.push_back(at);
    at += static_cast<std::size_t>(RecordWidth(f));
  }
  // Lets field i end at entry i + 1, the last field included; no fields gives a single 0.
  out.push_back(at);
  return out;
}

}  // namespace paradox
