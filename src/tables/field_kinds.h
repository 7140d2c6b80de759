#pragma once

#include <string_view>

#include "paradox/schema.h"
#include "tables/field.h"

// Which stored kinds a declared field binds to, and the platform's names for both sides, as the
// "Type mismatch" message shows them.
namespace tables {

// Kind families: string; 16-bit, 32-bit and auto-increment integers; float and currency; date,
// time and date-time; every BLOB kind. Logical binds only to a Boolean field; BCD and Bytes to
// no field class the program declares.
bool KindsMatch(FieldClass declared, paradox::FieldType stored);

// "String", "Float", "Integer", "Date", "Time", "DateTime", "Memo", "Graphic", "Blob", "Boolean".
std::string_view FieldClassName(FieldClass fieldClass);

// The platform's name of the field class a stored kind reads as: Alpha "String", Short
// "SmallInt", Long "Integer", Autoinc "AutoInc", Number "Float", Money "Currency", Timestamp
// "DateTime", formatted memo "FmtMemo", OLE "ParadoxOle", binary "Blob", and so on.
std::string_view StoredKindName(paradox::FieldType stored);

}  // namespace tables
