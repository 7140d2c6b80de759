#pragma once

#include <string>

#include "messages/message.h"

// Whether a text shown to the operator is worded by the catalogue: it is one of the catalogue's
// texts in `language` with its facts filled in (a fact may be anything), or one of the original
// system's own texts. Structure-only texts ("{file}: {inner}") do not count: a text must carry
// words of an entry. Windows-1252.
bool FitsCatalogue(const std::string& text, messages::Language language);

// One of the few texts the window shows exactly as the original system does (the title's start,
// the label, the final box, the file dialog's title and filter).
bool IsOriginalText(const std::string& text);
