#pragma once

#include <string>
#include <string_view>

namespace tables {

class TTable;

// The platform's field classes, as declared by the program.
enum class FieldClass {
  String,
  Float,
  Integer,
  Date,
  Time,
  DateTime,
  Memo,
  Graphic,
  Blob,
  Boolean
};

struct FieldDecl {
  std::string name;
  FieldClass fieldClass = FieldClass::String;
  int size = 0;  // declared size of a string field (characters); 0 otherwise
};

// A field component: one declared field of a table component, bound to the stored field of the
// same name (letter case ignored) while the table is open.
class TField {
 public:
  TField(TTable& table, FieldDecl decl);

  const std::string& FieldName() const;
  // The component's name: the table component's name joined with the field name
  // ("tbCadNCMCodigoNCM").
  std::string Name() const;
  const FieldDecl& Declaration() const;

  bool IsNull() const;

  // String field: the stored text, or empty without value; no trimming.
  std::string AsString() const;
  // String field: the first declared-size characters are stored. Float field: empty removes the
  // value; other text must read as a number with the system's decimal separator.
  void SetAsString(std::string_view text);

  // Float field: the value, or 0 without value.
  double AsFloat() const;
  void SetAsFloat(double value);

 private:
  TTable& table_;
  FieldDecl decl_;
  int stored_ = -1;  // field number in the stored table while open
  friend class TTable;
};

}  // namespace tables
