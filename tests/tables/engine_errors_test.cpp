/*
 * Sends each kind of engine error through Translated and checks the type, text and wording kind
 * that come out. Each error is first raised untranslated to record its text and kind, so the
 * expected values come from the engine itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <typeinfo>

#include "paradox/errors.h"
#include "tables/errors.h"

namespace tables {
namespace {

// Every kind of engine failure leaves the table layer as the layer's own type that says the
// same, its message untouched; what is not the engine's passes as it stands.
TEST(EngineErrorsTest, EachEngineFailureBecomesTheTableLayersOwnWithItsMessage) {
  const struct {
    std::function<void()> raise;
    // A type_info cannot be copied, so the case holds a reference; the object typeid names lasts
    // until the program ends.
    const std::type_info& becomes;
  } cases[] = {
      {[] { throw paradox::ValueRefusedError("T.DB", "a value"); }, typeid(ValueRefusedError)},
      {[] { throw paradox::TableFullError("T.DB", "full"); }, typeid(RefusedError)},
      {[] { throw paradox::RefusedError("T.DB", "read-only"); }, typeid(RefusedError)},
      {[] { throw paradox::IndexOutOfDateError("T.X02", "stale"); }, typeid(IndexOutOfDateError)},
      {[] { throw paradox::FormatError("T.DB", "cut short"); }, typeid(DamagedError)},
      {[] { throw paradox::OpenForWritingElsewhereError("T.DB", "held"); },
       typeid(WritingElsewhereError)},
      {[] { throw paradox::TableInUseError("T.DB", "sole use"); }, typeid(InUseError)},
      {[] { throw paradox::RecordLockedError("T.DB", "record 3"); }, typeid(RecordLockedError)},
      {[] { throw paradox::FileError("T.DB", "write failed"); }, typeid(FileFailedError)},
      {[] { throw paradox::PasswordError("T.DB", "password"); }, typeid(EngineError)},
      {[] { throw paradox::Error("T.DB", "other"); }, typeid(EngineError)},
  };
  for (const auto& c : cases) {
    std::string engineText;
    messages::Id engineKind{};
    try {
      // Each case raises twice, here bare and below through Translated, so `raise` must give the
      // same error each time.
      c.raise();
    } catch (const paradox::Error& e) {
      engineText = e.what();
      engineKind = e.Wording().Kind();
    }
    SCOPED_TRACE(engineText);
    try {
      Translated(c.raise);
      ADD_FAILURE() << "nothing raised";
    } catch (const paradox::Error&) {
      ADD_FAILURE() << "the engine's type came through";
    } catch (const EngineError& e) {
      // Compares the exact dynamic type. The handler alone would also accept a derived type, and a
      // password failure, which must become plain EngineError, could then pass as something
      // narrower.
      EXPECT_EQ(typeid(e), c.becomes);
      EXPECT_EQ(e.what(), engineText);
      EXPECT_EQ(e.Wording().Kind(), engineKind);
    }
  }
  EXPECT_THROW(Translated([] { throw ConversionError(NotAFloat("x", "F")); }), ConversionError);
  EXPECT_THROW(Translated([] { throw std::bad_alloc(); }), std::bad_alloc);
}

}  // namespace
}  // namespace tables
