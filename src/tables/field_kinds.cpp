/*
 * Three stateless switches decide whether a declared field may bind to a stored one and give the
 * names of both sides. TTable::Open asks KindsMatch about each declared field and calls the two
 * name functions only for the message of a failed match.
 */
#include "tables/field_kinds.h"

namespace tables {

using paradox::FieldType;

bool KindsMatch(FieldClass declared, FieldType stored) {
  switch (declared) {
    case FieldClass::String:
      return stored == FieldType::Alpha;
    case FieldClass::Float:
      return stored == FieldType::Number || stored == FieldType::Money;
    case FieldClass::Integer:
      return stored == FieldType::Short || stored == FieldType::Long ||
             stored == FieldType::Autoinc;
    // The three date and time classes form one family, so a declared Date also binds to a stored
    // Timestamp.
    case FieldClass::Date:
    case FieldClass::Time:
    case FieldClass::DateTime:
      return stored == FieldType::Date || stored == FieldType::Time ||
             stored == FieldType::Timestamp;
    case FieldClass::Memo:
    case FieldClass::Graphic:
    case FieldClass::Blob:
      // The three BLOB classes are not told apart: a declared Memo binds to any stored kind that
      // IsBlob accepts.
      return paradox::IsBlob(stored);
    case FieldClass::Boolean:
      return stored == FieldType::Logical;
  }
  // Each listed class returns above, so only a value outside the enumeration gets here, and it
  // binds to nothing.
  return false;
}

std::string_view FieldClassName(FieldClass fieldClass) {
  switch (fieldClass) {
    case FieldClass::String:
      return "String";
    case FieldClass::Float:
      return "Float";
    case FieldClass::Integer:
      return "Integer";
    case FieldClass::Date:
      return "Date";
    case FieldClass::Time:
      return "Time";
    case FieldClass::DateTime:
      return "DateTime";
    case FieldClass::Memo:
      return "Memo";
    case FieldClass::Graphic:
      return "Graphic";
    case FieldClass::Blob:
      return "Blob";
    case FieldClass::Boolean:
      return "Boolean";
  }
  return "Unknown";
}

// Finer than FieldClassName, because one class covers several stored kinds: a String field
// declared over a stored Short is reported as expected "String", actual "SmallInt".
std::string_view StoredKindName(FieldType stored) {
  switch (stored) {
    case FieldType::Alpha:
      return "String";
    case FieldType::Date:
      return "Date";
    case FieldType::Short:
      return "SmallInt";
    case FieldType::Long:
      return "Integer";
    case FieldType::Money:
      return "Currency";
    case FieldType::Number:
      return "Float";
    case FieldType::Logical:
      return "Boolean";
    case FieldType::Memo:
      return "Memo";
    case FieldType::Binary:
      return "Blob";
    case FieldType::FormattedMemo:
      return "FmtMemo";
    case FieldType::Ole:
      return "ParadoxOle";
    case FieldType::Graphic:
      return "Graphic";
    case FieldType::Time:
      return "Time";
    case FieldType::Timestamp:
      return "DateTime";
    case FieldType::Autoinc:
      return "AutoInc";
    case FieldType::Bcd:
      return "BCD";
    case FieldType::Bytes:
      return "Bytes";
  }
  return "Unknown";
}

}  // namespace tables
