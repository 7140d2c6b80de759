#pragma once

#include <span>
#include <string_view>

// Every text the program shows the operator, each with its English and its Portuguese (pt_BR)
// wording, in Windows-1252. The entries live in the catalogue_*.def files, one per part of the
// program, so that the kinds and their texts cannot disagree.
namespace messages {

enum class Id {
// Qt's header scanner (which defines Q_MOC_RUN) cannot follow an include inside a declaration and
// needs none of the kinds.
#ifndef Q_MOC_RUN
// In the order catalogue.cpp lists them: a kind is its entry's place.
// clang-format off
#define PELMARIN_MESSAGE(name, english, portuguese) name,
#include "messages/catalogue_engine.def"
#include "messages/catalogue_tables.def"
#include "messages/catalogue_platform.def"
#include "messages/catalogue_update.def"
#include "messages/catalogue_window.def"
#include "messages/catalogue_command_line.def"
#include "messages/catalogue_lookup.def"
#include "messages/catalogue_sheet.def"
#undef PELMARIN_MESSAGE
// clang-format on
#endif
};

struct Entry {
  Id id;
  std::string_view name;
  std::string_view english;
  std::string_view portuguese;
  std::string_view area;  // the part of the program that says it: "engine", "window", ...
};

std::span<const Entry> Catalogue();
const Entry& EntryOf(Id id);

// The texts the window shows exactly as the original system shows them, in no other language:
// the final box, the file dialog's title and filter, the field's label and the title's start. The
// log lines ("OK ...", "RESTAURADO ...") keep the original's form too; they are the products'
// own data around fixed words.
std::span<const std::string_view> OriginalTexts();

}  // namespace messages
