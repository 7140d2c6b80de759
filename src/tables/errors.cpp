/*
 * Words the two conversion failures and turns engine exceptions into the table layer's own types,
 * carrying over each one's wording unchanged.
 */
#include "tables/errors.h"

#include "paradox/errors.h"

namespace tables {

ConversionError NotAFloat(const std::string& text, const std::string& fieldName) {
  return ConversionError(
      messages::Say(messages::Id::TablesNotAFloat, {{"text", text}, {"field", fieldName}}));
}

ConversionError NotAnInteger(const std::string& text, const std::string& fieldName) {
  return ConversionError(
      messages::Say(messages::Id::TablesNotAnInteger, {{"text", text}, {"field", fieldName}}));
}

void TranslateEngineFailure() {
  try {
    // Rethrows the exception being handled so the clauses below can sort it by type; with none in
    // flight this would end the program. Clauses are tried in order, so a derived type must stand
    // above its base. What matches no clause leaves as it came.
    throw;
  } catch (const paradox::ValueRefusedError& e) {
    throw ValueRefusedError(e.Wording());
  } catch (const paradox::RefusedError& e) {
    throw RefusedError(e.Wording());
  } catch (const paradox::IndexOutOfDateError& e) {
    throw IndexOutOfDateError(e.Wording());
  } catch (const paradox::FormatError& e) {
    throw DamagedError(e.Wording());
  } catch (const paradox::OpenForWritingElsewhereError& e) {
    throw WritingElsewhereError(e.Wording());
  } catch (const paradox::TableInUseError& e) {
    throw InUseError(e.Wording());
  } catch (const paradox::RecordLockedError& e) {
    throw RecordLockedError(e.Wording());
  } catch (const paradox::FileError& e) {
    throw FileFailedError(e.Wording());
  } catch (const paradox::Error& e) {
    throw EngineError(e.Wording());
  }
}

}  // namespace tables
