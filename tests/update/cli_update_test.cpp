#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/catalogue_texts.h"
#include "support/files.h"
#include "support/ibpt_text.h"
#include "support/other_process.h"
#include "support/temp_folder.h"
#include "text/cp1252.h"

namespace update {
namespace {

using pelmarin_testing::ReadAll;

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the command line as an operator would, stdout and stderr kept apart.
CliRun RunCli(const pelmarin_testing::TempFolder& folder,
              const std::vector<std::string>& arguments) {
  std::string command = Quoted(PELMARIN_CLI);
  for (const auto& argument : arguments) command += " " + Quoted(argument);
  const auto out = folder.Path() / "stdout.txt";
  const auto err = folder.Path() / "stderr.txt";
  command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
  const int status = std::system(command.c_str());
  CliRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

class CliUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Undo backups go to the user's data folder; this run's stays inside the test's folder.
    ::setenv("XDG_DATA_HOME", (folder.Path() / "data").c_str(), 1);
    // The command line's English, whatever locale the tests run under.
    ::setenv("LC_ALL", "C", 1);
    const CliRun demo = RunCli(folder, {"demo", (folder.Path() / "db").string(), "--products", "30",
                                        "--ibpt-lines", "120"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
  }
  pelmarin_testing::TempFolder folder;
};

// Under a Portuguese locale every line the command line writes on stderr (facts, summary, backup,
// errors and their hints, the usage) is one of the catalogue's Portuguese texts; the log on stdout
// keeps the original's lines either way. The options keep their names in the help.
TEST_F(CliUpdateTest, SpeaksPortugueseUnderAPortugueseLocale) {
  const auto db = folder.Path() / "db";
  const auto speaksPortuguese = [](const std::string& utf8) {
    std::istringstream lines(utf8);
    for (std::string line; std::getline(lines, line);) {
      const auto text = text::Utf8ToCp1252(line);
      if (!text || !FitsCatalogue(*text, messages::Language::Portuguese)) return "\"" + line + "\"";
    }
    return std::string();
  };
  ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
  const CliRun dry = RunCli(
      folder, {"update", "--database", db.string(), "--dry-run", (db / "ibpt-demo.csv").string()});
  const CliRun done =
      RunCli(folder, {"update", "--database", db.string(), (db / "ibpt-demo.csv").string()});
  const CliRun missing =
      RunCli(folder, {"update", "--database", db.string(), (folder.Path() / "nada.csv").string()});
  const CliRun status = RunCli(folder, {"status", "--database", db.string()});
  const CliRun usage = RunCli(folder, {"update"});
  const CliRun help = RunCli(folder, {"update", "--help"});
  ::setenv("LC_ALL", "C", 1);
  const CliRun english =
      RunCli(folder, {"update", "--database", db.string(), (folder.Path() / "nada.csv").string()});

  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(speaksPortuguese(dry.err), "") << dry.err;
  EXPECT_NE(
      dry.err.find("Simula\xC3\xA7\xC3\xA3o, nada foi alterado. Produtos que seriam atualizados: "),
      std::string::npos)
      << dry.err;
  ASSERT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(speaksPortuguese(done.err), "") << done.err;
  EXPECT_NE(done.out.find("Processo Encerrado !!\n"), std::string::npos);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "N\xC3\xA3o foi poss\xC3\xADvel abrir o arquivo \"" +
                             (folder.Path() / "nada.csv").string() +
                             "\": o arquivo ou a pasta n\xC3\xA3o existe.\n");
  EXPECT_EQ(english.err, "Cannot open file \"" + (folder.Path() / "nada.csv").string() +
                             "\". No such file or directory.\n");
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(speaksPortuguese(status.out), "") << status.out;
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(speaksPortuguese(usage.err), "") << usage.err;
  EXPECT_EQ(help.exitCode, 0);
  for (const char* text : {"Uso: ",
                           "Op\xC3\xA7\xC3\xB5"
                           "es:",
                           "--accept-expired", "--dry-run",
                           "A tabela IBPT (texto separado por ponto e v\xC3\xADrgula)"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
}

TEST_F(CliUpdateTest, WritesTheLogInUtf8ThenTheFinalLineAndASummary) {
  const auto db = folder.Path() / "db";
  // Double quotes around the name are dropped, as the window's field drops them.
  const CliRun run = RunCli(
      folder, {"update", "--database", db.string(), "\"" + (db / "ibpt-demo.csv").string() + "\""});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int count = 0;
  std::string last;
  while (std::getline(lines, line)) {
    ++count;
    last = line;
    EXPECT_TRUE(line.rfind("OK - NCM : [", 0) == 0 ||
                line.rfind("NCM N\xC3\x83O PREENCHIDO - Produto : ", 0) == 0 ||
                line.find(" n\xC3\xA3o atualizado - NCM ") != std::string::npos ||
                line == "Processo Encerrado !!")
        << line;
  }
  EXPECT_EQ(count, 31);
  EXPECT_EQ(last, "Processo Encerrado !!");
  EXPECT_NE(run.err.find("Products updated: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("NCM records stored: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar when stderr is a file";
}

// The lookup reads what the update left: the code's rates, the applied table's description, its
// products; words and prefixes find codes; nothing found, or nothing typed, is an exit code.
TEST_F(CliUpdateTest, NcmLooksACodeUpAfterTheUpdateAndChangesNothing) {
  const auto db = folder.Path() / "db";
  const auto file = db / "ibpt-demo.csv";
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), file.string()}).exitCode, 0);
  const auto before = pelmarin_testing::FolderBytes(db);
  // The demo table's line of the code, as the file gives it.
  std::string description;
  std::istringstream table(ReadAll(file));
  for (std::string line; std::getline(table, line);) {
    if (line.rfind("22021000;", 0) == 0) {
      const auto first = line.find(";\"") + 2;
      description = text::Cp1252ToUtf8(line.substr(first, line.find('"', first) - first));
      break;
    }
  }
  ASSERT_FALSE(description.empty());

  const CliRun code =
      RunCli(folder, {"ncm", "--database", db.string(), "--products", "2202.10.00"});
  ASSERT_EQ(code.exitCode, 0) << code.err;
  EXPECT_EQ(code.out.rfind("NCM code 22021000: " + description + "\n", 0), 0u) << code.out;
  EXPECT_NE(code.out.find("  CADNCM: national "), std::string::npos) << code.out;
  EXPECT_NE(code.out.find("with values other than CADNCM's: 0"), std::string::npos) << code.out;
  EXPECT_NE(code.out.find("REFRIGERANTE COLA 2L"), std::string::npos) << code.out;
  EXPECT_NE(code.err.find("Descriptions of the IBPT table "), std::string::npos) << code.err;
  EXPECT_EQ(pelmarin_testing::FolderBytes(db), before);

  const CliRun words = RunCli(folder, {"ncm", "--database", db.string(), "refrigerante cola"});
  ASSERT_EQ(words.exitCode, 0) << words.err;
  EXPECT_NE(words.out.find("NCM code 22021000: "), std::string::npos) << words.out;

  const CliRun none = RunCli(folder, {"ncm", "--database", db.string(), "99999"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("No NCM code matches \"99999\""), std::string::npos) << none.err;
  const CliRun blank = RunCli(folder, {"ncm", "--database", db.string(), "  "});
  EXPECT_EQ(blank.exitCode, 2);
  EXPECT_NE(blank.err.find("Type an NCM code"), std::string::npos) << blank.err;
}

// The PDF's text as poppler reads it, laid out as on the page; nullopt without pdftotext.
std::optional<std::string> PdfText(const pelmarin_testing::TempFolder& folder,
                                   const std::filesystem::path& pdf) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) return std::nullopt;
  const auto text = folder.Path() / "sheet.txt";
  const std::string command =
      "pdftotext -layout " + Quoted(pdf.string()) + " " + Quoted(text.string());
  if (std::system(command.c_str()) != 0) return std::string();
  return ReadAll(text);
}

// What the summary sheet must show of a run: its facts and counts on page one, then every product
// left without rates and every line skipped, and for a dry run the word on every page.
TEST_F(CliUpdateTest, PdfSheetHoldsTheRunsFactsCountsProblemsAndSkippedLines) {
  const auto db = folder.Path() / "db";
  const auto file = folder.Path() / "TabelaIBPTaxMG26.1.E.csv";
  std::filesystem::copy_file(PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv", file);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "update");
    const auto pdf = folder.Path() / (dryRun ? "simulacao.pdf" : "resumo.pdf");
    std::vector<std::string> arguments = {"update",     "--database",
                                          db.string(),  "--accept-expired",
                                          "--json",     (folder.Path() / "s.json").string(),
                                          "--pdf",      pdf.string(),
                                          file.string()};
    if (dryRun) arguments.insert(arguments.begin() + 1, "--dry-run");
    const CliRun run = RunCli(folder, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto text = PdfText(folder, pdf);
    if (!text) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const std::string json = ReadAll(folder.Path() / "s.json");
    const auto count = [&json](const std::string& key) {
      const std::size_t at = json.find("\"" + key + "\": ");
      return at == std::string::npos ? std::string("?")
                                     : json.substr(at + key.size() + 4,
                                                   json.find_first_of(",}\n", at + key.size() + 4) -
                                                       (at + key.size() + 4));
    };
    const std::string firstPage = text->substr(0, text->find('\f'));
    const auto holds = [](const std::string& page, const std::string& label,
                          const std::string& value) {
      return std::regex_search(page, std::regex(label + " +" + value));
    };
    EXPECT_TRUE(holds(firstPage, "Base de dados", db.string())) << firstPage;
    EXPECT_TRUE(holds(firstPage, "Arquivo IBPT", file.string())) << firstPage;
    EXPECT_TRUE(holds(firstPage, "Estado", "MG")) << firstPage;
    EXPECT_TRUE(holds(firstPage, "Vers\xC3\xA3o", "26\\.1\\.E")) << firstPage;
    EXPECT_TRUE(holds(firstPage, "Chave", "3CA397")) << firstPage;
    EXPECT_TRUE(holds(firstPage, "Vig\xC3\xAAncia", "20/02/2026 a 31/03/2026 \\(vencida no dia\\)"))
        << firstPage;
    EXPECT_TRUE(
        holds(firstPage, "Quando", "[0-3][0-9]/[01][0-9]/20[0-9][0-9] [0-2][0-9]:[0-5][0-9]"))
        << firstPage;
    EXPECT_TRUE(holds(firstPage,
                      dryRun ? "Registros de NCM que seriam gravados" : "Registros de NCM gravados",
                      "10904"))
        << firstPage;
    EXPECT_TRUE(holds(firstPage, "Linhas do arquivo ignoradas", "486")) << firstPage;
    EXPECT_TRUE(holds(firstPage,
                      dryRun ? "Produtos que seriam atualizados" : "Produtos atualizados",
                      count("productsUpdated")))
        << firstPage << json;
    EXPECT_TRUE(holds(firstPage, "Produtos sem NCM", count("productsWithoutNcm"))) << firstPage;
    EXPECT_EQ(firstPage.find("Backup de desfazer") == std::string::npos, dryRun) << firstPage;
    // A dry run says so on every page; an update on none.
    std::size_t pages = 0, marked = 0;
    std::istringstream pageTexts(*text);
    for (std::string page; std::getline(pageTexts, page, '\f');) {
      if (page.find_first_not_of(" \n") == std::string::npos) continue;
      ++pages;
      if (page.find("SIMULA\xC3\x87\xC3\x83O: nada foi alterado") != std::string::npos) ++marked;
    }
    EXPECT_GT(pages, 2u);
    EXPECT_EQ(marked, dryRun ? pages : 0u);
    // The lists: every product without NCM, and a line the file repeats, with their reasons.
    EXPECT_EQ(firstPage.find("Produtos sem al\xC3\xADquotas ("), std::string::npos);
    EXPECT_NE(text->find("Produtos sem al\xC3\xADquotas (" +
                         std::to_string(std::stoi(count("productsWithoutNcm")) +
                                        std::stoi(count("productsNotFound"))) +
                         ")"),
              std::string::npos);
    EXPECT_NE(text->find("NCM N\xC3\x83O PREENCHIDO"), std::string::npos);
    EXPECT_TRUE(std::regex_search(*text, std::regex("Linhas do arquivo ignoradas \\(486\\)")));
    EXPECT_TRUE(std::regex_search(*text, std::regex("c\xC3\xB3"
                                                    "digo repetido \\(vale o da linha [0-9]+\\)")));
  }
}

TEST_F(CliUpdateTest, FailureShowsTheErrorBoxTextAndExitsWithOne) {
  const auto db = folder.Path() / "db";
  const auto missing = folder.Path() / "nada.csv";
  const CliRun run = RunCli(folder, {"update", "--database", db.string(), missing.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Cannot open file \"" + missing.string() + "\". No such file or directory.\n");
}

TEST_F(CliUpdateTest, BlankFileNameStartsNothing) {
  const CliRun run =
      RunCli(folder, {"update", "--database", (folder.Path() / "nowhere").string(), "  "});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// The operator's way back: the update leaves a backup, `backups` lists it, `restore` puts it back.
TEST_F(CliUpdateTest, UpdateLeavesABackupThatBackupsListsAndRestorePutsBack) {
  const auto db = folder.Path() / "db";
  const std::string demoTable = (db / "ibpt-demo.csv").string();
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), demoTable}).exitCode, 0);
  const CliRun ncmAfterFirst = RunCli(folder, {"dump", (db / "CADNCM.DB").string()});
  const CliRun productsAfterFirst = RunCli(folder, {"dump", (db / "CADPRO.DB").string()});

  const auto backupDir = folder.Path() / "elsewhere";
  const CliRun second = RunCli(
      folder, {"update", "--database", db.string(), "--backup-dir", backupDir.string(), demoTable});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("Undo backup: " + backupDir.string() + "/"), std::string::npos)
      << second.err;

  const CliRun listed = RunCli(folder, {"backups", "--database", db.string()});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.out.find("NCM records: 0  products: 30  IBPT file: " + demoTable),
            std::string::npos)
      << listed.out;
  const CliRun listedElsewhere =
      RunCli(folder, {"backups", "--database", db.string(), "--backup-dir", backupDir.string()});
  EXPECT_EQ(listedElsewhere.out.find("NCM records: 0 "), std::string::npos) << listedElsewhere.out;
  EXPECT_NE(listedElsewhere.out.find("products: 30"), std::string::npos) << listedElsewhere.out;

  // Undo the second update: CADNCM and the products as the first left them.
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), demoTable}).exitCode, 0);
  const CliRun restored =
      RunCli(folder, {"restore", "--database", db.string(), "--backup-dir", backupDir.string()});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_NE(restored.out.find("Restaura\xC3\xA7\xC3\xA3o Encerrada !!"), std::string::npos);
  EXPECT_NE(restored.err.find("Restored from " + backupDir.string() + "/"), std::string::npos)
      << restored.err;
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADNCM.DB").string()}).out, ncmAfterFirst.out);
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADPRO.DB").string()}).out, productsAfterFirst.out);

  std::filesystem::create_directory(folder.Path() / "other");
  const CliRun none = RunCli(folder, {"restore", "--database", (folder.Path() / "other").string()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("No undo backup of "), std::string::npos) << none.err;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++count;
  return count;
}

// The "counts" object of a --json file, as written.
std::string JsonCounts(const std::string& json) {
  const std::size_t start = json.find("\"counts\"");
  return start == std::string::npos ? "" : json.substr(start, json.find('}', start) - start);
}

// A table whose validity ended long ago is refused with nothing changed unless the operator says
// to use it; the published 26.1.E table is accepted explicitly, and its facts reach the summary.
TEST_F(CliUpdateTest, TableOutsideItsValidityIsRefusedUnlessAccepted) {
  const auto db = folder.Path() / "db";
  // The demo's dates moved to January 2020.
  const std::string old = std::regex_replace(ReadAll(db / "ibpt-demo.csv"),
                                             std::regex(R"(;\d\d/\d\d/\d{4};\d\d/\d\d/\d{4};)"),
                                             ";01/01/2020;31/01/2020;");
  const auto oldTable = folder.Write("TabelaIBPTaxPR20.1.A.csv", old);
  const CliRun ncmBefore = RunCli(folder, {"dump", (db / "CADNCM.DB").string()});
  const CliRun productsBefore = RunCli(folder, {"dump", (db / "CADPRO.DB").string()});

  const CliRun refused = RunCli(folder, {"update", "--database", db.string(), oldTable.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  // The demo's version follows today's year, so only its place in the text is fixed.
  EXPECT_EQ(refused.err.rfind("The IBPT table \"" + oldTable.string() + "\" (version ", 0), 0u)
      << refused.err;
  EXPECT_NE(refused.err.find(") expired on 31/01/2020; today is "), std::string::npos)
      << refused.err;
  EXPECT_NE(
      refused.err.find("; nothing was changed.\nGive --accept-expired to use it all the same.\n"),
      std::string::npos)
      << refused.err;
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADNCM.DB").string()}).out, ncmBefore.out);
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADPRO.DB").string()}).out, productsBefore.out);
  // Refused before its backup: the history folder is made, and holds no run.
  EXPECT_TRUE(std::filesystem::is_empty(db / "Pelmarin" / "backups"));

  const CliRun accepted =
      RunCli(folder, {"update", "--accept-expired", "--database", db.string(), oldTable.string()});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_NE(accepted.err.find("valid 01/01/2020 to 31/01/2020, state PR"), std::string::npos)
      << accepted.err;
  EXPECT_NE(accepted.err.find("Warning: today lies outside the table's validity"),
            std::string::npos);

  const std::string real = PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv";
  // The demo's table has a later version than the published one.
  const CliRun published = RunCli(folder, {"update", "--accept-expired", "--accept-older-version",
                                           "--database", db.string(), real});
  EXPECT_EQ(published.exitCode, 0) << published.err;
  EXPECT_NE(
      published.err.find("IBPT table: " + real +
                         " (version 26.1.E, key 3CA397, valid 20/02/2026 to 31/03/2026, source "
                         "IBPT/empresometro.com.br)\n"),
      std::string::npos)
      << published.err;
}

// The dry run prints what would change and changes nothing; its counts are the update's, which
// then writes the summary as JSON and the products without rates as CSV.
TEST_F(CliUpdateTest, DryRunCountsWhatTheUpdateThenDoesAndReportsTheProblems) {
  const auto db = folder.Path() / "db";
  const std::string table = (db / "ibpt-demo.csv").string();
  const CliRun ncmBefore = RunCli(folder, {"dump", (db / "CADNCM.DB").string()});
  const CliRun productsBefore = RunCli(folder, {"dump", (db / "CADPRO.DB").string()});
  const auto dryJson = folder.Path() / "dry.json";
  const auto dryReport = folder.Path() / "dry.csv";

  const CliRun dry = RunCli(folder, {"update", "--dry-run", "--database", db.string(), "--json",
                                     dryJson.string(), "--report", dryReport.string(), table});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADNCM.DB").string()}).out, ncmBefore.out);
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADPRO.DB").string()}).out, productsBefore.out);
  EXPECT_FALSE(std::filesystem::exists(db / "Pelmarin"));
  EXPECT_NE(dry.err.find("Dry run, nothing was changed. Products that would be updated: "),
            std::string::npos)
      << dry.err;
  const std::size_t changing = Count(dry.out, "\n");
  EXPECT_GT(changing, 10u);
  EXPECT_EQ(Count(dry.out, ": Nac "), changing);
  EXPECT_EQ(Count(dry.out, " -> "), 4 * changing);
  const std::string dryJsonText = ReadAll(dryJson);
  EXPECT_NE(dryJsonText.find("\"productsChanged\": " + std::to_string(changing) + ","),
            std::string::npos)
      << dryJsonText;
  EXPECT_NE(dryJsonText.find("\"dryRun\": true"), std::string::npos);
  EXPECT_NE(dryJsonText.find("\"key\": \"D3M0A1\""), std::string::npos);
  EXPECT_NE(dryJsonText.find("\"validity\": \"valid\""), std::string::npos);
  EXPECT_NE(dryJsonText.find("\"backup\": null"), std::string::npos);

  const auto realJson = folder.Path() / "real.json";
  const auto realReport = folder.Path() / "real.csv";
  const CliRun real = RunCli(folder, {"update", "--database", db.string(), "--json",
                                      realJson.string(), "--report", realReport.string(), table});
  ASSERT_EQ(real.exitCode, 0) << real.err;
  const std::string realJsonText = ReadAll(realJson);
  EXPECT_EQ(JsonCounts(realJsonText), JsonCounts(dryJsonText));
  EXPECT_NE(JsonCounts(realJsonText).find("\"ncmStored\": "), std::string::npos) << realJsonText;
  EXPECT_NE(realJsonText.find("\"backup\": \"" + (db / "Pelmarin" / "backups").string()),
            std::string::npos);

  const std::string report = ReadAll(realReport);
  EXPECT_EQ(report, ReadAll(dryReport));
  EXPECT_EQ(report.rfind("\xEF\xBB\xBF"
                         "Codigo;Descricao;ClassFiscalExtenso;Motivo\r\n",
                         0),
            0u);
  // The products' section ends where the file lines' section begins.
  const std::string productRows = report.substr(0, report.find("\r\n\r\n") + 2);
  const std::size_t problems = Count(productRows, "\r\n") - 1;
  EXPECT_GT(problems, 0u);
  EXPECT_EQ(Count(productRows, ";NCM N\xC3\x83O PREENCHIDO\r\n") +
                Count(productRows, ";NCM n\xC3\xA3o localizado no arquivo IBPT"),
            problems);
  EXPECT_NE(realJsonText.find("\"problems\": " + std::to_string(problems) + ","),
            std::string::npos);
  // Every problem is a product whose log line says so.
  EXPECT_EQ(Count(real.out, "NCM N\xC3\x83O PREENCHIDO - Produto : ") +
                Count(real.out, " n\xC3\xA3o atualizado - NCM "),
            problems);
}

// An output name that would land on what the run reads or keeps, or where nothing can be
// written, stops the update before anything changes: every table file, the IBPT table and the
// backups stay byte for byte, and no file appears in the database folder.
TEST_F(CliUpdateTest, OutputFileThatCannotBeUsedStopsBeforeAnythingChanges) {
  const auto db = folder.Path() / "db";
  const auto table = folder.Path() / "tabela.csv";
  std::filesystem::copy_file(db / "ibpt-demo.csv", table);
  const auto backups = db / "Pelmarin" / "backups";
  const CliRun first = RunCli(folder, {"update", "--database", db.string(), table.string()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::filesystem::create_symlink(db / "CADPRO.DB", folder.Path() / "alias.csv");
  const auto existing = folder.Write("existing.json", "kept");

  struct Case {
    const char* option;
    std::filesystem::path target;
    const char* why;              // the message after "cannot be written: "
    const char* other = nullptr;  // a second option, always given first
  };
  const Case cases[] = {
      {"--report", folder.Path() / "nowhere" / "report.csv", "no file can be made in its folder"},
      {"--report", db / "CADPRO.DB", "it lies in"},
      {"--json", db / "CADNCM.DB", "it lies in"},
      {"--report", db / "CADPRO.PX", "it lies in"},
      {"--json", db / "summary.json", "it lies in"},
      {"--json", db / "sub" / ".." / "CADPRO.DB", "it lies in"},
      {"--report", folder.Path() / "alias.csv", "it lies in"},
      {"--report", table, "it is a file this run reads or writes"},
      {"--json", backups / "summary.json", "it lies in"},
      {"--report", backups, "it is a folder"},
      {"--report", existing, "it is a file this run reads or writes", "--json"},
      {"--pdf", db / "CADPRO.DB", "it lies in"},
      {"--pdf", backups / "resumo.pdf", "it lies in"},
      {"--pdf", table, "it is a file this run reads or writes"},
      {"--pdf", existing, "it is a file this run reads or writes", "--report"},
  };
  const auto backupFiles = [&backups] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(backups)) {
      files[entry.path().string()] = entry.is_regular_file() ? ReadAll(entry.path()) : "folder";
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.target.string());
    const auto tablesBefore = pelmarin_testing::FolderBytes(db);
    const auto backupsBefore = backupFiles();
    std::vector<std::string> arguments{"update", "--database", db.string()};
    if (c.other != nullptr) arguments.insert(arguments.end(), {c.other, c.target.string()});
    arguments.insert(arguments.end(), {c.option, c.target.string(), table.string()});
    const CliRun run = RunCli(folder, arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        run.err.rfind("The file \"" + c.target.string() + "\" cannot be written: " + c.why, 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("; nothing was changed.\n"), std::string::npos) << run.err;
    EXPECT_EQ(pelmarin_testing::FolderBytes(db), tablesBefore);
    EXPECT_EQ(backupFiles(), backupsBefore);
    EXPECT_EQ(ReadAll(table), ReadAll(db / "ibpt-demo.csv"));
    EXPECT_EQ(ReadAll(existing), "kept");
  }
}

// An existing output is replaced only once the new one is whole: a run that fails leaves it as it
// was, and no temporary file behind.
TEST_F(CliUpdateTest, AnOutputIsReplacedOnlyByAFinishedRun) {
  const auto db = folder.Path() / "db";
  const auto report = folder.Write("report.csv", "earlier report");
  const auto notATable = folder.Write("photo.png", "\x89PNG\r\n");
  const CliRun failed = RunCli(folder, {"update", "--database", db.string(), "--report",
                                        report.string(), notATable.string()});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(ReadAll(report), "earlier report");
  const CliRun done = RunCli(folder, {"update", "--database", db.string(), "--report",
                                      report.string(), (db / "ibpt-demo.csv").string()});
  ASSERT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(ReadAll(report).rfind("\xEF\xBB\xBF"
                                  "Codigo;",
                                  0),
            0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  for (const auto& name : names) EXPECT_EQ(name.find("partial"), std::string::npos) << name;
}

// What a script may rely on: 0 done, 1 failed with the reason, 2 wrong usage; and the small texts
// an operator meets when a name leads nowhere.
TEST_F(CliUpdateTest, ExitCodesAndTheTextsOfNamesThatLeadNowhere) {
  const auto db = folder.Path() / "db";
  const std::string missing = (folder.Path() / "missing").string();
  std::string backslashed = db.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;  // what stderr holds (a part of it); for exit 0, what stdout holds
  };
  const Case cases[] = {
      {{"update"}, 2, "FILE or --from-folder is required"},
      {{"frobnicate"}, 2, "Unknown command \"frobnicate\"; the commands are update, backups,"},
      {{"update", "--database", db.string(), "--no-such-option", "x.csv"}, 2, "--no-such-option"},
      {{"--help"}, 0, "Exit codes: 0 done; 1 failed"},
      {{"backups", "--database", missing}, 1, missing + ": folder not found."},
      {{"restore", "--database", missing}, 1, missing + ": folder not found."},
      {{"restore", "--database", db.string(), "2020-01-01_00-00-00"},
       1,
       "The undo backup \"2020-01-01_00-00-00\" was not found"},
      // A backslash separates folders, as the README says.
      {{"update", "--database", backslashed, (db / "ibpt-demo.csv").string()},
       0,
       "Processo Encerrado !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const CliRun run = RunCli(folder, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.err), std::string::npos)
        << run.out << run.err;
  }
  // Without --database and without the registry's value: the reason, not an empty list.
  ::setenv("PELMARIN_REGISTRY", (folder.Path() / "no-registry.reg").c_str(), 1);
  for (const char* command : {"backups", "restore"}) {
    const CliRun run = RunCli(folder, {command});
    EXPECT_EQ(run.exitCode, 1) << command;
    EXPECT_FALSE(run.err.empty()) << command;
    EXPECT_EQ(run.err.find("No undo backup"), std::string::npos) << run.err;
  }
  ::unsetenv("PELMARIN_REGISTRY");
}

// Ctrl+C during an update stops it between two products: the undo backup was named before the
// first change, every product logged "OK" holds its new rates, the tables pass the check, and the
// backup the message names undoes it.
TEST_F(CliUpdateTest, AStopRequestEndsTheUpdateCleanlyWithExitCode130) {
  const auto big = folder.Path() / "big";
  ASSERT_EQ(
      RunCli(folder, {"demo", big.string(), "--products", "3000", "--ibpt-lines", "400"}).exitCode,
      0);
  const CliRun productsBefore = RunCli(folder, {"dump", (big / "CADPRO.DB").string()});
  const CliRun ncmBefore = RunCli(folder, {"dump", (big / "CADNCM.DB").string()});
  // The signal goes as soon as the backup is named, so it lands in the refill or the walk.
  const auto out = folder.Path() / "interrupted.out";
  const auto err = folder.Path() / "interrupted.err";
  const std::string script =
      Quoted(PELMARIN_CLI) + " update --database " + Quoted(big.string()) + " " +
      Quoted((big / "ibpt-demo.csv").string()) + " >" + Quoted(out.string()) + " 2>" +
      Quoted(err.string()) +
      " </dev/null & pid=$!; for i in $(seq 1 600); do grep -q 'Undo backup written' " +
      Quoted(err.string()) + " && break; sleep 0.05; done; kill -INT $pid; wait $pid; exit $?";
  const int status = std::system(("sh -c " + Quoted(script)).c_str());
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string stdoutText = ReadAll(out);
  const std::string stderrText = ReadAll(err);
  if (exitCode == 0) GTEST_SKIP() << "the update ended before the signal came";
  ASSERT_EQ(exitCode, 130) << stderrText;
  EXPECT_EQ(stderrText.rfind("Undo backup written: ", 0), 0u) << stderrText;
  EXPECT_EQ(stdoutText.find("Processo Encerrado !!"), std::string::npos);
  const std::size_t at = stderrText.find("The update was stopped ");
  ASSERT_NE(at, std::string::npos) << stderrText;
  if (stderrText.find("nothing was changed", at) == std::string::npos) {
    const std::string logged =
        "the " + std::to_string(Count(stdoutText, "OK - NCM : [")) + " products logged \"OK\" hold";
    EXPECT_NE(stderrText.find(logged, at), std::string::npos) << stderrText;
  }
  for (const char* table : {"CADNCM.DB", "CADPRO.DB"}) {
    EXPECT_EQ(RunCli(folder, {"check", (big / table).string()}).exitCode, 0) << table;
  }
  const CliRun restored = RunCli(folder, {"restore", "--database", big.string()});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(RunCli(folder, {"dump", (big / "CADPRO.DB").string()}).out, productsBefore.out);
  EXPECT_EQ(RunCli(folder, {"dump", (big / "CADNCM.DB").string()}).out, ncmBefore.out);
}

// What the backups record, as the command line shows and uses it: the last table applied, an
// older table refused unless accepted, and a backup altered since it was written refused whole.
TEST_F(CliUpdateTest, StatusGuardsAndAnAlteredBackup) {
  const auto db = folder.Path() / "db";
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), (db / "ibpt-demo.csv").string()})
                .exitCode,
            0);
  const CliRun status = RunCli(folder, {"status", "--database", db.string()});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("IBPT file: " + (db / "ibpt-demo.csv").string()), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find(": valid today ("), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("CADNCM.DB: "), std::string::npos) << status.out;

  // The published 26.1.E is older than the demo's table.
  const std::string older = folder
                                .Write("TabelaIBPTaxSP26.1.E.csv",
                                       ReadAll(PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv"))
                                .string();
  const auto before = pelmarin_testing::FolderBytes(db);
  const CliRun refused =
      RunCli(folder, {"update", "--database", db.string(), "--accept-expired", older});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("older than the version"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--accept-older-version"), std::string::npos) << refused.err;
  EXPECT_EQ(pelmarin_testing::FolderBytes(db), before);
  const CliRun accepted = RunCli(folder, {"update", "--database", db.string(), "--accept-expired",
                                          "--accept-older-version", older});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;

  // The newest backup (of the demo table's state) altered: a value that is no number.
  const CliRun listed = RunCli(folder, {"backups", "--database", db.string()});
  const std::size_t at = listed.out.find((db / "Pelmarin" / "backups").string());
  ASSERT_NE(at, std::string::npos) << listed.out;
  const std::filesystem::path newest = listed.out.substr(at, listed.out.find('\n', at) - at);
  std::string ncm = ReadAll(newest / "cadncm.csv");
  const std::size_t line = ncm.find("\r\n") + 2;
  const std::size_t rate = ncm.find(';', line) + 1;
  ncm.replace(rate, ncm.find(';', rate) - rate, "nan");
  std::ofstream(newest / "cadncm.csv", std::ios::binary | std::ios::trunc) << ncm;
  const auto beforeRestore = pelmarin_testing::FolderBytes(db);
  const CliRun restored = RunCli(folder, {"restore", "--database", db.string(), newest.string()});
  EXPECT_EQ(restored.exitCode, 1);
  EXPECT_NE(restored.err.find("cadncm.csv"), std::string::npos) << restored.err;
  EXPECT_EQ(pelmarin_testing::FolderBytes(db), beforeRestore);
}

// The file's name reaches the system as given, whatever its characters: the dry run reads it and
// the summary names it as typed.
TEST_F(CliUpdateTest, AFileNameOutsideWindows1252Opens) {
  const auto db = folder.Path() / "db";
  const std::string name = "tabela-\xE6\x97\xA5-\xCE\xA9.csv";
  std::filesystem::copy_file(db / "ibpt-demo.csv", folder.Path() / name);
  const std::string file = (folder.Path() / name).string();
  const CliRun run = RunCli(folder, {"update", "--dry-run", "--database", db.string(), "--json",
                                     (folder.Path() / "s.json").string(), file});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(ReadAll(folder.Path() / "s.json").find("\"file\": \"" + file + "\","),
            std::string::npos);
}

// A table a spreadsheet saved under a Brazilian locale (decimal commas) reads under a night job's
// locale (C) and under pt_BR alike, and stores exactly what the published dots store.
TEST_F(CliUpdateTest, DecimalCommasReadUnderEveryLocaleAsTheDotsDo) {
  const auto db = folder.Path() / "db";
  const auto dots = db / "ibpt-demo.csv";
  const auto commas = folder.Path() / "virgulas.csv";
  std::ofstream(commas, std::ios::binary) << pelmarin_testing::WithDecimalCommas(ReadAll(dots));
  ASSERT_NE(ReadAll(commas), ReadAll(dots));
  const auto dumpBoth = [&] {
    ::setenv("LC_ALL", "C", 1);
    return RunCli(folder, {"dump", (db / "CADNCM.DB").string()}).out +
           RunCli(folder, {"dump", (db / "CADPRO.DB").string()}).out;
  };

  // pt_BR made here, beside the test, where the machine has the locale's sources: "," is its
  // decimal separator. The C library keeps the search path of a locale read through LOCPATH for
  // good, which the leak checker of the sanitized build would report.
  std::vector<std::string> locales = {"C"};
  const auto localeFolder = folder.Path() / "locales";
  std::filesystem::create_directories(localeFolder);
  const std::string makeLocale = "localedef -i pt_BR -f UTF-8 '" +
                                 (localeFolder / "pt_BR.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(makeLocale.c_str()) == 0) {
    locales.push_back("pt_BR.UTF-8");
  } else {
    std::fprintf(stderr, "pt_BR not tried: localedef cannot make it on this machine\n");
  }
  ::setenv("LOCPATH", localeFolder.c_str(), 1);
  const auto suppressions = folder.Write("lsan.txt", "leak:__argz_add_sep\n");
  ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);

  // A night job's locale comes from LANG alone.
  const auto underLocale = [](const std::string& locale) {
    ::unsetenv("LC_ALL");
    ::setenv("LANG", locale.c_str(), 1);
  };
  // What would change, before anything does: the same products and numbers, each written with
  // the locale's separator (and in its language).
  const auto inPortuguese = [](std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    for (std::size_t at = text.find("empty"); at != std::string::npos; at = text.find("empty"))
      text.replace(at, 5, "vazio");
    return text;
  };
  const CliRun dotsDryRun =
      RunCli(folder, {"update", "--database", db.string(), "--dry-run", dots.string()});
  ASSERT_EQ(dotsDryRun.exitCode, 0) << dotsDryRun.err;
  ASSERT_NE(dotsDryRun.out.find(" -> "), std::string::npos);
  for (const std::string& locale : locales) {
    SCOPED_TRACE(locale);
    underLocale(locale);
    const CliRun dry =
        RunCli(folder, {"update", "--database", db.string(), "--dry-run", commas.string()});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    if (locale == "C") {
      EXPECT_EQ(dry.out, dotsDryRun.out);
    } else {
      EXPECT_NE(dry.out, dotsDryRun.out);
      EXPECT_EQ(dry.out, inPortuguese(dotsDryRun.out));
    }
  }

  ::setenv("LC_ALL", "C", 1);
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), dots.string()}).exitCode, 0);
  const std::string expected = dumpBoth();
  ASSERT_NE(expected.find("CodigoNCM"), std::string::npos) << expected;
  for (const std::string& locale : locales) {
    SCOPED_TRACE(locale);
    underLocale(locale);
    const CliRun run = RunCli(folder, {"update", "--database", db.string(), commas.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dumpBoth(), expected);
  }
  ::unsetenv("LOCPATH");
  ::unsetenv("LSAN_OPTIONS");
  ::unsetenv("LANG");
  ::setenv("LC_ALL", "C", 1);
}

// A table whose codes a spreadsheet read as numbers is refused before anything changes, with
// what happened and what to do, in the dry run as in the update.
TEST_F(CliUpdateTest, CodesWithoutTheirLeadingZerosAreRefusedBeforeAnythingChanges) {
  const auto db = folder.Path() / "db";
  const auto stripped = folder.Path() / "sem-zeros.csv";
  std::ofstream(stripped, std::ios::binary)
      << pelmarin_testing::WithoutLeadingZeros(ReadAll(db / "ibpt-demo.csv"));
  const auto before = pelmarin_testing::FolderBytes(db);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    std::vector<std::string> arguments = {"update", "--database", db.string(), stripped.string()};
    if (dryRun) arguments.insert(arguments.begin() + 1, "--dry-run");
    const CliRun run = RunCli(folder, arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::regex refusal(
        "File \"" + stripped.string() +
        "\" seems to have passed through a spreadsheet that dropped the leading "
        "zeros of its codes: [1-9][0-9]* codes have 7 digits where an NCM code "
        "has 8 \\(\"[1-9][0-9]{6}\" for \"0[1-9][0-9]{6}\"\\), and no code of "
        "chapters 01 to 09 is left; nothing was changed. Download the table "
        "again from IBPT and choose it as it comes, without opening and saving "
        "it in a spreadsheet.\n");
    EXPECT_TRUE(std::regex_match(run.err, refusal)) << run.err;
  }
  EXPECT_EQ(pelmarin_testing::FolderBytes(db), before);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "data" / "pelmarin" / "backups"));
}

// --language settles the language; else LC_ALL, LC_MESSAGES, LANG, the first one set; else (as on
// Windows, where none is) the user's interface language, which is never Portuguese here.
TEST_F(CliUpdateTest, TheLanguageFollowsTheOptionThenTheLocale) {
  const struct {
    std::vector<std::pair<const char*, const char*>> environment;  // nullptr = unset
    std::vector<std::string> arguments;
    bool portuguese;
  } cases[] = {
      {{{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}}, {}, false},
      {{{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "pt_BR.UTF-8"}}, {}, true},
      {{{"LC_ALL", nullptr}, {"LC_MESSAGES", "C"}, {"LANG", "pt_BR.UTF-8"}}, {}, false},
      {{{"LC_ALL", "pt_PT"}, {"LC_MESSAGES", "C"}, {"LANG", "C"}}, {}, true},
      {{{"LC_ALL", "C"}}, {"--language", "pt"}, true},
      {{{"LC_ALL", "C"}}, {"--language=PT"}, true},
      {{{"LC_ALL", "pt_BR.UTF-8"}}, {"--language", "en"}, false},
      // After the command too, and the last one counts.
      {{{"LC_ALL", "C"}}, {"status", "--language", "en", "--language", "pt"}, true},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.environment) {
      trace += std::string(name) + "=" + (value ? value : "(unset)") + " ";
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    for (const auto& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> arguments = c.arguments;
    if (arguments.empty() || arguments.front() != "status")
      arguments.insert(arguments.begin(), "status");
    arguments.push_back("--help");
    const CliRun help = RunCli(folder, arguments);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.find("Uso: ") != std::string::npos, c.portuguese) << help.out;
    EXPECT_EQ(help.out.find("Usage: ") != std::string::npos, !c.portuguese) << help.out;
  }
  ::unsetenv("LANG");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LC_ALL", "C", 1);
}

// A usage error names the command and the option or argument at fault, in either language, and
// the help says each kind of value in the operator's words.
TEST_F(CliUpdateTest, UsageErrorsNameWhatIsAtFaultInBothLanguages) {
  const struct {
    std::vector<std::string> arguments;
    std::string english;     // the first line of stderr
    std::string portuguese;  // the same, under --language pt
  } cases[] = {
      {{"frobnicate"},
       "Unknown command \"frobnicate\"; the commands are update, backups, status, restore, demo, "
       "info, dump, check, ncm.",
       "Comando desconhecido: \"frobnicate\"; os comandos s\xC3\xA3o update, backups, status, "
       "restore, demo, info, dump, check, ncm."},
      {{},
       "A command is required: update, backups, status, restore, demo, info, dump, check, ncm.",
       "Falta o comando: update, backups, status, restore, demo, info, dump, check, ncm."},
      {{"--bogus", "update"},
       "pelmarin-cli does not take --bogus.",
       "pelmarin-cli n\xC3\xA3o conhece --bogus."},
      {{"update", "--bogus", "x.csv"},
       "update does not take --bogus.",
       "update n\xC3\xA3o conhece --bogus."},
      {{"update"},
       "update: FILE or --from-folder is required.",
       "update: falta ARQUIVO ou --from-folder, um dos dois \xC3\xA9 obrigat\xC3\xB3rio."},
      {{"dump"},
       "dump: TABLE is required.",
       "dump: falta TABELA, que \xC3\xA9 obrigat\xC3\xB3rio."},
      {{"update", "--database"},
       "update: --database needs a value.",
       "update: --database precisa de um valor."},
      // A bound in words, not the largest double written out.
      {{"demo", "x", "--products", "1e400"},
       "demo: --products: \"1e400\" is not a whole number from 0 to 2000000.",
       "demo: --products: \"1e400\" n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero inteiro de 0 a 2000000."},
      {{"demo", "x", "--ibpt-lines", "-1"},
       "demo: --ibpt-lines: \"-1\" is not a whole number from 0 to 200000.",
       "demo: --ibpt-lines: \"-1\" n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero inteiro de 0 a 200000."},
      {{"demo", "x", "--products-csv", "/nada.csv"},
       "demo: --products-csv: there is no file \"/nada.csv\".",
       "demo: --products-csv: o arquivo \"/nada.csv\" n\xC3\xA3o existe."},
      {{"update", "--language", "fr", "x.csv"},
       "update: --language: \"fr\" is not a language of the program: pt or en.",
       "update: --language: \"fr\" n\xC3\xA3o \xC3\xA9 um idioma do programa: pt ou en."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    for (const bool portuguese : {false, true}) {
      std::vector<std::string> arguments = c.arguments;
      // Where a wrong language is given, the locale's stays.
      if (c.english.find("\"fr\"") == std::string::npos) {
        arguments.insert(arguments.begin(), {"--language", portuguese ? "pt" : "en"});
      } else if (portuguese) {
        ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
      }
      const CliRun run = RunCli(folder, arguments);
      ::setenv("LC_ALL", "C", 1);
      EXPECT_EQ(run.exitCode, 2);
      const std::string firstLine = run.err.substr(0, run.err.find('\n'));
      EXPECT_EQ(firstLine, portuguese ? c.portuguese : c.english) << run.err;
      EXPECT_NE(run.err.find(portuguese ? "para ver o uso." : "for the usage."), std::string::npos)
          << run.err;
    }
  }

  for (const char* command :
       {"update", "backups", "status", "restore", "demo", "info", "dump", "check"}) {
    SCOPED_TRACE(command);
    const CliRun help = RunCli(folder, {"--language", "pt", command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* leftover : {"FILE", "TABLE", "TEXT", "DIR", "INT", "NONNEGATIVE", "Exclui",
                                 "Excludes", "REQUIRED", "Positionals", "Options", "Usage"}) {
      EXPECT_FALSE(std::regex_search(help.out, std::regex(std::string("\\b") + leftover + "\\b")))
          << leftover << "\n"
          << help.out;
    }
  }
}

// The retail system's engine as a Linux file server sees it: a byte-range lock on its lock file.
std::shared_ptr<void> HoldLockFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  if (::fcntl(fd, F_SETLK, &lock) != 0) throw std::runtime_error("cannot lock " + path.string());
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

// A night job waits for the retail system: it runs as soon as its lock file goes, and gives up
// with exit code 3 and nothing changed when the time runs out; Ctrl+C while waiting changes
// nothing either. Each wait is said once (the next would come a minute later).
TEST_F(CliUpdateTest, WaitsForTheRetailSystemToLetGoOrGivesUpWithNothingChanged) {
  using Clock = std::chrono::steady_clock;
  const auto db = folder.Path() / "db";
  const auto lockFile = db / "PDOXUSRS.LCK";
  const std::string table = (db / "ibpt-demo.csv").string();
  const auto before = pelmarin_testing::FolderBytes(db);
  std::ofstream(lockFile) << "lock";
  const std::string waiting = "Waiting for it to let go, at most ";
  {
    pelmarin_testing::OtherProcess retail([lockFile] { return HoldLockFile(lockFile); });
    ASSERT_TRUE(retail.held()) << retail.Report();
    const CliRun atOnce = RunCli(folder, {"update", "--database", db.string(), table});
    EXPECT_EQ(atOnce.exitCode, 3) << atOnce.err;
    EXPECT_NE(atOnce.err.find("PDOXUSRS.LCK"), std::string::npos) << atOnce.err;
    EXPECT_EQ(atOnce.err.find(waiting), std::string::npos) << atOnce.err;

    const Clock::time_point start = Clock::now();
    const CliRun heldForGood = RunCli(
        folder, {"update", "--database", db.string(), "--wait-for-retail-system", "2", table});
    const auto took = Clock::now() - start;
    EXPECT_EQ(heldForGood.exitCode, 3) << heldForGood.err;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(Count(heldForGood.err, waiting), 1u) << heldForGood.err;
    EXPECT_NE(
        heldForGood.err.find("Waited 2 s for the retail system to let go; nothing was changed."),
        std::string::npos)
        << heldForGood.err;
    EXPECT_EQ(heldForGood.out, "");

    // Ctrl+C once the wait is said.
    const auto err = folder.Path() / "waiting.err";
    const std::string script =
        Quoted(PELMARIN_CLI) + " update --database " + Quoted(db.string()) +
        " --wait-for-retail-system 60 " + Quoted(table) + " >/dev/null 2>" + Quoted(err.string()) +
        " </dev/null & pid=$!; for i in $(seq 1 600); do grep -q 'Waiting for it' " +
        Quoted(err.string()) + " && break; sleep 0.05; done; kill -INT $pid; wait $pid; exit $?";
    const int status = std::system(("sh -c " + Quoted(script)).c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << ReadAll(err);
    EXPECT_NE(ReadAll(err).find("The wait for the retail system was stopped; nothing was changed."),
              std::string::npos)
        << ReadAll(err);
  }
  std::filesystem::remove(lockFile);
  EXPECT_EQ(pelmarin_testing::FolderBytes(db), before);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "data" / "pelmarin" / "backups"));

  // Let go in time: the engine's last program leaves and takes its lock file with it.
  std::ofstream(lockFile) << "lock";
  auto retail = std::make_unique<pelmarin_testing::OtherProcess>(
      [lockFile] { return HoldLockFile(lockFile); });
  ASSERT_TRUE(retail->held()) << retail->Report();
  std::thread leaves([&retail, lockFile] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    retail.reset();
    std::filesystem::remove(lockFile);
  });
  const Clock::time_point start = Clock::now();
  const CliRun waited = RunCli(
      folder, {"update", "--database", db.string(), "--wait-for-retail-system", "60", table});
  const auto took = Clock::now() - start;
  leaves.join();
  EXPECT_EQ(waited.exitCode, 0) << waited.err;
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(Count(waited.err, waiting), 1u) << waited.err;
  EXPECT_NE(waited.out.find("Processo Encerrado !!"), std::string::npos);
}

// A night job names a folder: the newest table of the database's state in it, by the version
// inside each file, named in the output and in the JSON. The state comes from the database's
// history or --state; with neither the update is refused, naming both.
TEST_F(CliUpdateTest, FromFolderAppliesTheNewestTableOfTheState) {
  const auto db = folder.Path() / "db";
  const auto tables = folder.Path() / "tabelas";
  const std::string demo = ReadAll(db / "ibpt-demo.csv");
  const auto withVersion = [&demo](const std::string& version) {
    return std::regex_replace(demo, std::regex(";27\\.1\\.A;"), ";" + version + ";");
  };
  ASSERT_NE(withVersion("27.1.B"), demo);
  folder.Write("tabelas/TabelaIBPTaxSP27.1.A.csv", demo);
  folder.Write("tabelas/TabelaIBPTaxSP27.2.A.csv", withVersion("27.1.B"));
  folder.Write("tabelas/TabelaIBPTaxSP28.1.A.csv",
               withVersion("26.2.A"));  // newer name, older table
  folder.Write("tabelas/TabelaIBPTaxRJ29.1.A.csv", withVersion("29.1.A"));

  const CliRun noState =
      RunCli(folder, {"update", "--database", db.string(), "--from-folder", tables.string()});
  EXPECT_EQ(noState.exitCode, 1);
  EXPECT_NE(noState.err.find("the history of the database " + db.string()), std::string::npos)
      << noState.err;
  EXPECT_NE(noState.err.find("--state was not given; nothing was changed"), std::string::npos)
      << noState.err;

  const auto json = folder.Path() / "resumo.json";
  const CliRun sp = RunCli(folder, {"update", "--database", db.string(), "--from-folder",
                                    tables.string(), "--state", "sp", "--json", json.string()});
  ASSERT_EQ(sp.exitCode, 0) << sp.err;
  const std::string chosen = (tables / "TabelaIBPTaxSP27.2.A.csv").string();
  EXPECT_EQ(sp.err.rfind("Newest IBPT table of SP in the folder: " + chosen +
                             " (version 27.1.B; 2 other file(s) of the state passed over)\n",
                         0),
            0u)
      << sp.err;
  EXPECT_NE(sp.err.find("IBPT table: " + chosen + " (version 27.1.B"), std::string::npos);
  const std::string summary = ReadAll(json);
  EXPECT_NE(summary.find("\"file\": \"" + chosen + "\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"fromFolder\": \"" + tables.string() + "\""), std::string::npos)
      << summary;

  // From now on the database's history says SP; a newer SP table joins the folder.
  folder.Write("tabelas/TabelaIBPTaxSP27.3.A.csv", withVersion("27.2.A"));
  const CliRun fromHistory = RunCli(
      folder, {"update", "--database", db.string(), "--dry-run", "--from-folder", tables.string()});
  ASSERT_EQ(fromHistory.exitCode, 0) << fromHistory.err;
  EXPECT_NE(fromHistory.err.find("Newest IBPT table of SP in the folder: " +
                                 (tables / "TabelaIBPTaxSP27.3.A.csv").string()),
            std::string::npos)
      << fromHistory.err;

  const CliRun noTable = RunCli(folder, {"update", "--database", db.string(), "--from-folder",
                                         tables.string(), "--state", "MG"});
  EXPECT_EQ(noTable.exitCode, 1);
  EXPECT_NE(noTable.err.find("holds no IBPT table of MG"), std::string::npos) << noTable.err;
  const CliRun both = RunCli(
      folder, {"update", "--database", db.string(), "--from-folder", tables.string(), chosen});
  EXPECT_EQ(both.exitCode, 2);
  const CliRun neither = RunCli(folder, {"update", "--database", db.string()});
  EXPECT_EQ(neither.exitCode, 2);
  EXPECT_EQ(neither.err.rfind("update: FILE or --from-folder is required.\n", 0), 0u)
      << neither.err;
}

}  // namespace
}  // namespace update
