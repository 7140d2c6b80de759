#include "messages/catalogue.h"

#include <array>

namespace messages {
namespace {

constexpr Entry kEntries[] = {
#define PELMARIN_MESSAGE(name, english, portuguese) {Id::name, #name, english, portuguese},
#include "messages/catalogue_engine.def"
#include "messages/catalogue_tables.def"
#include "messages/catalogue_platform.def"
#include "messages/catalogue_update.def"
#include "messages/catalogue_window.def"
#include "messages/catalogue_command_line.def"
#undef PELMARIN_MESSAGE
};

constexpr std::string_view kOriginalTexts[] = {
    "Processo Encerrado !!", "Browse", "*.csv", "Selecione o Arq. IBPT :", "Colbrena - Pelmarin - V.",
};

}  // namespace

std::span<const Entry> Catalogue() { return kEntries; }

const Entry& EntryOf(Id id) { return kEntries[static_cast<std::size_t>(id)]; }

std::span<const std::string_view> OriginalTexts() { return kOriginalTexts; }

}  // namespace messages
