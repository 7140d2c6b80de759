#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "messages/catalogue.h"
#include "messages/message.h"
#include "messages/system_reason.h"
#include "paradox/errors.h"
#include "support/catalogue_texts.h"

namespace {

using messages::Id;
using messages::Language;

std::set<std::string> FactsNamed(std::string_view text) {
  std::set<std::string> names;
  static const std::regex fact(R"(\{([A-Za-z]+)(\|bare)?\})");
  const std::string whole(text);
  for (auto it = std::sregex_iterator(whole.begin(), whole.end(), fact);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

bool HasLetters(std::string_view text) {
  static const std::regex fact(R"(\{[^}]*\})");
  const std::string words = std::regex_replace(std::string(text), fact, "");
  for (const char c : words) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// Every message has a Portuguese text of its own; only an entry of structure alone ("{file}:
// {inner}") may read the same in both. The Portuguese never shows the facts that hold English by
// nature (the engine's technical detail, the system's own reason, the name of a call).
TEST(CatalogueTest, EveryEntryHasItsOwnPortugueseText) {
  std::set<std::string_view> names;
  for (const messages::Entry& entry : messages::Catalogue()) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_TRUE(names.insert(entry.name).second) << "named twice";
    EXPECT_EQ(&messages::EntryOf(entry.id), &entry);
    ASSERT_FALSE(entry.portuguese.empty());
    // An English that is all facts ("{file}: {detail}") is the engine's own text; the Portuguese
    // then says the cause itself.
    if (HasLetters(entry.english)) {
      EXPECT_NE(entry.portuguese, entry.english) << "not translated";
    }
    // Some facts exist for the Portuguese only (the system's reason and the action in plain
    // words); none holds English for the English only.
    for (const std::string& name : FactsNamed(entry.portuguese)) {
      EXPECT_NE(name, "detail") << "English technical detail in the Portuguese";
      EXPECT_NE(name, "system") << "the system's English reason in the Portuguese";
      EXPECT_NE(name, "operation") << "the engine's English name of a call in the Portuguese";
    }
    // Every text renders into something the catalogue recognises as its own, in each language.
    messages::Message message(entry.id);
    EXPECT_TRUE(!HasLetters(entry.portuguese) ||
                FitsCatalogue(message.Worded(Language::Portuguese), Language::Portuguese))
        << message.Worded(Language::Portuguese);
  }
}

// The English wording is what() and stays the engine's text byte for byte; the Portuguese names the
// same file and says the cause in plain words, nested messages worded in the same language.
TEST(CatalogueTest, MessagesWordTheirFactsInEitherLanguage) {
  const paradox::FormatError damaged("/db/CADNCM.PX", "damaged block 3: entry 2 points to block 9");
  EXPECT_STREQ(damaged.what(), "/db/CADNCM.PX: damaged block 3: entry 2 points to block 9");
  const std::string portuguese = damaged.Wording().Worded(Language::Portuguese);
  EXPECT_TRUE(portuguese.starts_with("/db/CADNCM.PX: o arquivo est\xE1 danificado")) << portuguese;
  EXPECT_EQ(portuguese.find("block"), std::string::npos) << portuguese;

  const messages::Message wrapped(
      Id::UpdateNothingChangedAfter,
      {messages::Wrapped("reason", messages::Message(Id::UpdateOutputIsFolder))});
  EXPECT_EQ(wrapped.Worded(Language::English), "it is a folder; nothing was changed");
  EXPECT_EQ(wrapped.Worded(Language::Portuguese), "\xE9 uma pasta; nada foi alterado");

  // "|bare" drops the fact's closing full stop, so that more words can follow it.
  const messages::Message opened(
      Id::UpdateCannotOpenFile,
      {messages::Text("file", "/x/t.csv"),
       messages::Wrapped(
           "reason", messages::Say(Id::SystemReason, {{"system", "No such file or directory."},
                                                      {"reason", "o arquivo n\xE3o existe."}}))});
  EXPECT_EQ(opened.Worded(Language::English),
            "Cannot open file \"/x/t.csv\". No such file or directory");
  EXPECT_EQ(opened.Worded(Language::Portuguese),
            "N\xE3o foi poss\xEDvel abrir o arquivo \"/x/t.csv\": o arquivo n\xE3o existe");
}

// A failure that is no message of ours reaches a Portuguese operator in plain words, never as its
// English what(); the English keeps what() as it is.
TEST(CatalogueTest, StandardFailuresAreWordedToo) {
  const std::runtime_error odd("vector::_M_range_check");
  EXPECT_EQ(messages::FailureText(odd, Language::English), "vector::_M_range_check");
  EXPECT_EQ(messages::FailureText(odd, Language::Portuguese).find("vector"), std::string::npos);
  const std::filesystem::filesystem_error missing(
      "cannot open", "/x/y", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(messages::FailureText(missing, Language::English), missing.what());
  EXPECT_EQ(messages::FailureText(missing, Language::Portuguese),
            "/x/y: o arquivo ou a pasta n\xE3o existe");
}

TEST(CatalogueTest, SystemReasonsInPortuguese) {
  const struct {
    int error;
    const char* reason;
  } kCases[] = {
      {ENOENT, "o arquivo ou a pasta n\xE3o existe"},
      {EACCES, "sem permiss\xE3o de acesso"},
      {ENOSPC, "o disco est\xE1 cheio"},
      {EROFS, "o disco s\xF3 permite leitura"},
      {12345, "erro do sistema n\xFAmero 12345"},
  };
  for (const auto& c : kCases) EXPECT_EQ(messages::PortugueseReason(c.error), c.reason) << c.error;
  EXPECT_EQ(messages::PortugueseWindowsReason(32), "o arquivo est\xE1 em uso por outro programa");
  EXPECT_EQ(messages::PortugueseWindowsReason(999), "erro do Windows n\xFAmero 999");
}

// What the tests of the window take as "worded by the catalogue".
TEST(CatalogueTest, TextsAreRecognisedAsTheCataloguesOrNot) {
  const struct {
    std::string text;
    bool portuguese;
    bool english;
  } kCases[] = {
      {"Atualizar novamente com o arquivo \"C:\\t.csv\"?", true, false},
      {"Update again with the file \"C:\\t.csv\"?", false, true},
      {"tbCadNCM: a tabela est\xE1 fechada e n\xE3o aceita esta opera\xE7\xE3o (falha interna)",
       true, false},
      {"Processo Encerrado !!", true, true},
      {"Table is busy", false, false},
      {"/db/CADNCM.DB: folder not found.", false, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FitsCatalogue(c.text, Language::Portuguese), c.portuguese) << c.text;
    EXPECT_EQ(FitsCatalogue(c.text, Language::English), c.english) << c.text;
  }
}

}  // namespace
