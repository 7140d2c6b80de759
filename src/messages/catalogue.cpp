/*
 * Builds the table of message texts at compile time by including each .def file with
 * PELMARIN_MESSAGE defined to make one Entry. That macro picks up kArea where it is used, so
 * redefining kArea before each include labels the entries that follow. Lookups index the table
 * directly by Id, without a search or a range check.
 */
#include "messages/catalogue.h"

#include <array>

namespace messages {
namespace {

// clang-format off
constexpr Entry kEntries[] = {
#define PELMARIN_MESSAGE(name, english, portuguese) {Id::name, #name, english, portuguese, kArea},
#define kArea "engine"
#include "messages/catalogue_engine.def"
#undef kArea
#define kArea "tables"
#include "messages/catalogue_tables.def"
#undef kArea
#define kArea "platform"
#include "messages/catalogue_platform.def"
#undef kArea
#define kArea "update"
#include "messages/catalogue_update.def"
#undef kArea
#define kArea "window"
#include "messages/catalogue_window.def"
#undef kArea
#define kArea "command line"
#include "messages/catalogue_command_line.def"
#undef kArea
#define kArea "lookup"
#include "messages/catalogue_lookup.def"
#undef kArea
#define kArea "summary sheet"
#include "messages/catalogue_sheet.def"
#undef kArea
#undef PELMARIN_MESSAGE
};
// clang-format on

// Every kind is the place of its entry, which EntryOf relies on.
constexpr bool KindsArePlaces() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    if (static_cast<std::size_t>(kEntries[i].id) != i) return false;
  }
  return true;
}
// Swapping two includes here but not in the enum Id stops the build; otherwise EntryOf would
// return another message's text.
static_assert(KindsArePlaces());

constexpr std::string_view kOriginalTexts[] = {
    "Processo Encerrado !!",    "Browse", "*.csv", "Selecione o Arq. IBPT :",
    "Colbrena - Pelmarin - V.",
};

}  // namespace

std::span<const Entry> Catalogue() { return kEntries; }

const Entry& EntryOf(Id id) { return kEntries[static_cast<std::size_t>(id)]; }

std::span<const std::string_view> OriginalTexts() { return kOriginalTexts; }

}  // namespace messages
