#include "tables/errors.h"

namespace tables {

ConversionError NotAFloat(const std::string& text, const std::string& fieldName) {
  return ConversionError(
      messages::Say(messages::Id::TablesNotAFloat, {{"text", text}, {"field", fieldName}}));
}

ConversionError NotAnInteger(const std::string& text, const std::string& fieldName) {
  return ConversionError(
      messages::Say(messages::Id::TablesNotAnInteger, {{"text", text}, {"field", fieldName}}));
}

}  // namespace tables
