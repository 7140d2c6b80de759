/*
 * Reads and writes one field's value as text or number, whatever type is stored. Each access goes
 * through the owning table's implementation, which reads and writes the value and raises the
 * failures for unsupported types. Setters check the editing state before they convert or write
 * anything.
 */
#include "tables/field.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/decimal_separator.h"
#include "tables/float_text.h"
#include "tables/table.h"
#include "tables/table_impl.h"

namespace tables {
namespace {

// Shortest text that reads back as the same double, with the system's decimal separator.
std::string FloatToText(double value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the text ends at result.ptr. With a comma as
  // separator, 0.5 becomes "0,5"; 1e30 becomes "1E+30".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c == '.') c = platform::DecimalSeparator();
    if (c == 'e') c = 'E';
  }
  return text;
}

}  // namespace

// Holds the table by reference, so the table must outlive the field.
TField::TField(TTable& table, FieldDecl decl) : table_(table), decl_(std::move(decl)) {}

const std::string& TField::FieldName() const { return decl_.name; }
const FieldDecl& TField::Declaration() const { return decl_; }
std::string TField::Name() const { return table_.Name() + decl_.name; }

bool TField::IsNull() const {
  return std::holds_alternative<std::monostate>(table_.impl_->Read(*this));
}

std::string TField::AsString() const {
  paradox::Value value = table_.impl_->Read(*this);
  if (std::holds_alternative<std::monostate>(value)) return {};
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  if (const auto* number = std::get_if<double>(&value)) return FloatToText(*number);
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
  if (const auto* logical = std::get_if<bool>(&value)) return *logical ? "True" : "False";
  table_.impl_->Fail(messages::Say(messages::Id::TablesCannotAccessField,
                                   {{"field", decl_.name}, {"type", "String"}}));
}

void TField::SetAsString(std::string_view text) {
  TTable::Impl& d = *table_.impl_;
  d.CheckEditing();
  d.Write(*this, d.ValueFromText(decl_.fieldClass, decl_.size, stored_, decl_.name, text));
}

double TField::AsFloat() const {
  const paradox::Value value = table_.impl_->Read(*this);
  // A missing value and a stored zero both give 0; IsNull tells them apart.
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return *integer;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // Text in a field of another class falls through to the access failure; a String field whose
    // text is no number throws instead of giving 0.
    if (decl_.fieldClass == FieldClass::String) {
      if (auto parsed = ParseFloatText(*text, platform::DecimalSeparator())) return *parsed;
      throw NotAFloat(*text, decl_.name);
    }
  }
  table_.impl_->Fail(messages::Say(messages::Id::TablesCannotAccessField,
                                   {{"field", decl_.name}, {"type", "Float"}}));
}

void TField::SetAsFloat(double value) {
  TTable::Impl& d = *table_.impl_;
  d.CheckEditing();
  switch (decl_.fieldClass) {
    case FieldClass::Float:
      d.Write(*this, value);
      return;
    case FieldClass::String:
      // Stored with the system's decimal separator, the one AsFloat parses with.
      SetAsString(FloatToText(value));
      return;
    case FieldClass::Integer: {
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      const double rounded = std::round(value);
      // Checked before the cast, which is undefined for values out of range. The negated form also
      // refuses NaN, since its comparisons are false. 2147483647.4 rounds down and passes;
      // -2147483648 is refused although an int32 could hold it.
      if (!(rounded >= -2147483647.0 && rounded <= 2147483647.0)) {
        throw NotAnInteger(FloatToText(value), decl_.name);
      }
      d.Write(*this, static_cast<std::int32_t>(rounded));
      return;
    }
    default:
      d.Fail(messages::Say(messages::Id::TablesCannotAccessField,
                           {{"field", decl_.name}, {"type", "Float"}}));
  }
}

}  // namespace tables
