#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messages/message.h"
#include "paradox/errors.h"
#include "paradox/fault_injection.h"
#include "paradox/os_file.h"
#include "paradox/sharing.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "platform/local_time.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/ibpt_text.h"
#include "support/other_process.h"
#include "support/temp_folder.h"
#include "tables/errors.h"
#include "text/path_text.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/table_facts.h"
#include "update/table_fields.h"
#include "update/undo_backup.h"
#include "update/undo_restore.h"
#include "update_fixture.h"

namespace update {
namespace {

using pelmarin_testing::OtherProcess;
using pelmarin_testing::TempFolder;
using testing::Rates;
using testing::Workbench;
using NcmRecords = std::vector<std::pair<std::string, Rates>>;

// The columns after the percentages, for a table valid around today as a newly published one is.
std::string ValidTail() {
  const auto today = std::chrono::sys_days(platform::LocalToday());
  return ";" + DateText(today - std::chrono::days(20)) + ";" +
         DateText(today + std::chrono::days(20)) + ";ABC123;26.1.A;IBPT/empresometro.com.br";
}
const std::string kTail = ValidTail();

std::string IbptFile() {
  const std::vector<std::string> lines = {
      "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
      "vigenciainicio;vigenciafim;chave;versao;fonte",
      std::string("00000000;;0;\"PRODUTO NAO ESPECIFICADO NA LISTA DE NCM\";7.85;9.85;4.14;0.00") +
          kTail,
      std::string("22021000;;0;\"Refrigerantes\";13.45;15.45;18.00;0.00") + kTail,
      std::string("22021000;01;0;\"Ex 01 \x96 outros\";1.00;1.00;1.00;1.00") + kTail,
      std::string("1006302199;;0;\"Arroz\";4.20;6.20;7.00;0.00") + kTail,
      std::string("10063021XX;;0;\"Arroz, de novo\";9.99;9.99;9.99;9.99") + kTail,
      std::string("33051000;;0;\"Xampus\";12.5x;1.00;1.00;1.00") + kTail,
      std::string("33051000;;0;\"Xampus\x85\";31.45;33.45;18.00;0.00") + kTail,
      std::string("04012010;;0;\"Leite\";;;;") + kTail,
      "",
      std::string("0101;;2;\"Servi\xE7os\";13.45;15.45;0.00;2.50") + kTail,
  };
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

demo::ProductValues Product(const std::string& codigo, const std::string& descricao,
                            const std::string& ncm, double oldRate) {
  demo::ProductValues product = {{"Codigo", codigo}, {"Descricao", descricao}};
  if (!ncm.empty()) product.emplace_back("ClassFiscalExtenso", ncm);
  product.emplace_back("PercTotalImpostos", oldRate);
  product.emplace_back("PercTotalImpostosImp", oldRate);
  product.emplace_back("PercTotalImpostosEst", oldRate);
  product.emplace_back("PercTotalImpostosMun", oldRate);
  product.emplace_back("NCM", std::string("9999.99.99"));  // never consulted
  return product;
}

// Stored in Codigo order; the update visits them in Descricao order.
std::vector<demo::ProductValues> Products() {
  return {
      Product("001", "REFRIGERANTE COLA 2L", "22021000", 1),
      Product("002", "ARROZ BRANCO 5KG", "10063021 X", 2),
      Product("003", "  XAMPU ANTICASPA  ", " 33051000 ", 3),
      Product("004", "LEITE UHT", "04012010", 4),
      Product("005", "PILHA AA", "85061019", 5),
      Product("006", "CANETA AZUL", "", 6),
      Product("007", "BONECA", "\t \x01", 7),
      Product("008", "\xC1GUA MINERAL", "1006.30.21", 8),
  };
}

const Rates kOld1{1.0, 1.0, 1.0, 1.0};

Rates Same(double rate) { return {rate, rate, rate, rate}; }

// What another workstation holds to keep one product's record locked: its open table and the lock.
auto ProductLockedElsewhere(std::filesystem::path folder, std::string codigo) {
  return [folder = std::move(folder), codigo = std::move(codigo)]() -> std::shared_ptr<void> {
    auto table = std::shared_ptr<paradox::Table>(
        paradox::Table::Open(folder, "CADPRO.DB", paradox::Access::Write));
    auto cursor = table->OpenCursor("");
    paradox::RecordBytes probe = table->BlankRecord();
    table->Set(probe, 0, codigo);
    if (!cursor->Seek(probe, 1)) throw std::runtime_error("no product " + codigo);
    auto lock = std::shared_ptr<paradox::RecordLock>(table->LockRecord(cursor->Record()));
    return std::make_shared<
        std::pair<std::shared_ptr<paradox::Table>, std::shared_ptr<paradox::RecordLock>>>(table,
                                                                                          lock);
  };
}

class TaxUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetDecimalSeparator(',');
    file = folder.Write("tabela.csv", IbptFile()).string();
    testing::CreateTables(folder.Path(), {{"99999999", kOld1}}, Products());
  }
  void TearDown() override {
    paradox::ClearWriteFault();
    platform::SetDecimalSeparator('.');
  }

  TempFolder folder;
  std::string file;
};

const NcmRecords kRebuiltNcm = {
    {"", {}},
    {"00000000", {7.85, 9.85, 4.14, 0.0}},
    {"0101", {13.45, 15.45, 0.0, 2.5}},
    {"04012010", {}},
    {"10063021", {4.2, 6.2, 7.0, 0.0}},
    {"22021000", {13.45, 15.45, 18.0, 0.0}},
    {"33051000", {31.45, 33.45, 18.0, 0.0}},
};

const std::vector<std::string> kLog = {
    "OK - NCM : [33051000] - Prod : 003 - XAMPU ANTICASPA",
    "OK - NCM : [10063021 X] - Prod : 002 - ARROZ BRANCO 5KG",
    "NCM N\xC3O PREENCHIDO - Produto : 007 - BONECA",
    "NCM N\xC3O PREENCHIDO - Produto : 006 - CANETA AZUL",
    "OK - NCM : [04012010] - Prod : 004 - LEITE UHT",
    "005 - PILHA AA n\xE3o atualizado - NCM 85061019 n\xE3o localizado no arquivo IBPT",
    "OK - NCM : [22021000] - Prod : 001 - REFRIGERANTE COLA 2L",
    "008 - \xC1GUA MINERAL n\xE3o atualizado - NCM 1006.30.21 n\xE3o localizado no arquivo IBPT",
};

const std::map<std::string, Rates> kUpdatedProducts = {
    {"001", {13.45, 15.45, 18.0, 0.0}},
    {"002", {4.2, 6.2, 7.0, 0.0}},
    {"003", {31.45, 33.45, 18.0, 0.0}},
    {"004", Same(0)},
    {"005", Same(5)},
    {"006", Same(6)},
    {"007", Same(7)},
    {"008", Same(8)},
};

// The system's separator and the file's decimal mark: the file's "." or "," must read as the
// same number whatever the system's separator is.
class WholeUpdateTest : public TaxUpdateTest,
                        public ::testing::WithParamInterface<std::pair<char, char>> {};

TEST_P(WholeUpdateTest, RebuildsNcmAndUpdatesEveryProductWithItsLogLine) {
  platform::SetDecimalSeparator(GetParam().first);
  if (GetParam().second == ',') {
    ASSERT_NE(pelmarin_testing::WithDecimalCommas(IbptFile()), IbptFile());
    file = folder.Write("tabela-virgulas.csv", pelmarin_testing::WithDecimalCommas(IbptFile()))
               .string();
  }
  Workbench bench(folder.Path(), file);
  bench.RunUpdate();

  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), kRebuiltNcm);
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), kUpdatedProducts);
  EXPECT_EQ(bench.lb2.lines, kLog);
  EXPECT_EQ(bench.lb2.repaints, 8);
  EXPECT_EQ(bench.lb1.items,
            (std::vector<std::string>{"  XAMPU ANTICASPA  ", "ARROZ BRANCO 5KG", "BONECA",
                                      "CANETA AZUL", "LEITE UHT", "PILHA AA",
                                      "REFRIGERANTE COLA 2L", "\xC1GUA MINERAL"}));
  // Every line after the header shown once, then every product as it is appended.
  std::vector<int> selected;
  for (int i = 1; i <= 10; ++i) selected.push_back(i);
  for (int i = 0; i < 8; ++i) selected.push_back(i);
  EXPECT_EQ(bench.lb1.selected, selected);
  EXPECT_EQ(bench.messages.shown, std::vector<std::string>{"Processo Encerrado !!"});
  EXPECT_FALSE(bench.tbCadpro->Active());
  EXPECT_TRUE(bench.tbCadNCM->Active());
  EXPECT_EQ(bench.tbCadNCM->State(), tables::DataSetState::Browse);
  EXPECT_FALSE(bench.tbCadNCM->Exclusive());

  const UpdateCounters& counters = bench.taxUpdate.Counters();
  EXPECT_EQ(counters.ncmStored, 7);
  EXPECT_EQ(counters.linesSkipped, 3);
  EXPECT_EQ(counters.productsUpdated, 4);
  EXPECT_EQ(counters.productsWithoutNcm, 2);
  EXPECT_EQ(counters.productsNotFound, 2);

  // An independent reader sees the same rebuilt table.
  EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()), kRebuiltNcm);

  // A second update in the same run gives the same result.
  bench.RunUpdate();
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), kRebuiltNcm);
  std::vector<std::string> log = kLog;
  log.push_back(messages::Message(messages::Id::UpdateNothingWrittenLog)
                    .Worded(messages::Language::Portuguese));
  EXPECT_EQ(bench.lb2.lines, log);
}

INSTANTIATE_TEST_SUITE_P(Separators, WholeUpdateTest,
                         ::testing::Values(std::pair{',', '.'}, std::pair{'.', '.'},
                                           std::pair{',', ','}, std::pair{'.', ','}),
                         [](const ::testing::TestParamInfo<std::pair<char, char>>& param) {
                           const auto name = [](char c) {
                             return c == ',' ? std::string("Comma") : std::string("Dot");
                           };
                           return name(param.param.first) + "System" + name(param.param.second) +
                                  "File";
                         });

// Every file of the database with its time of last change: a write of the same bytes still moves
// the time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> FolderState(
    const std::filesystem::path& folder) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> state;
  for (const auto& [name, bytes] : pelmarin_testing::FolderBytes(folder)) {
    state[name] = {bytes, std::filesystem::last_write_time(folder / name)};
  }
  return state;
}

TEST_F(TaxUpdateTest, ASecondUpdateWithTheSameTableWritesNothingAndSaysSo) {
  Workbench bench(folder.Path(), file);
  bench.RunUpdate();
  const UpdateResult first = bench.taxUpdate.Result();
  EXPECT_FALSE(first.ncmUnchanged);
  EXPECT_FALSE(first.nothingWritten);
  const auto before = FolderState(folder.Path());
  const std::filesystem::path firstBackup = first.backup;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  bench.RunUpdate();
  const UpdateResult& second = bench.taxUpdate.Result();
  EXPECT_EQ(FolderState(folder.Path()), before);
  EXPECT_TRUE(second.ncmUnchanged);
  EXPECT_TRUE(second.nothingWritten);
  // The counters and skipped lines are those the refill would have given, and the run is backed
  // up and recorded all the same.
  UpdateCounters expected = first.counters;
  expected.productsChanged = 0;
  EXPECT_EQ(second.counters, expected);
  EXPECT_EQ(second.skippedLines, first.skippedLines);
  EXPECT_EQ(second.problems, first.problems);
  ASSERT_FALSE(second.backup.empty());
  EXPECT_NE(second.backup, firstBackup);
  EXPECT_TRUE(std::filesystem::exists(second.backup / "cadncm.csv"));
  EXPECT_EQ(bench.lb2.lines.back(), messages::Message(messages::Id::UpdateNothingWrittenLog)
                                        .Worded(messages::Language::Portuguese));
  EXPECT_TRUE(bench.tbCadNCM->Active());
  EXPECT_FALSE(bench.tbCadNCM->Exclusive());
  EXPECT_EQ(bench.messages.shown.back(), "Processo Encerrado !!");
}

// A table that differs from the stored one anywhere is stored whole, whichever test tells it: a
// rate of a code the file holds as stored, a rate of a code the field cuts (no line holds it as
// it stands), a code the file no longer has, a record stored since by another workstation.
TEST_F(TaxUpdateTest, AnUpdateWhoseRefillWouldChangeAnythingRefillsTheNcmTable) {
  const std::string original = IbptFile();
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = original;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::string&)> change;
  } cases[] = {
      {"a rate of a code as stored",
       [&](const std::filesystem::path&, const std::string& name) {
         std::ofstream(name, std::ios::binary)
             << changed("\"Refrigerantes\";13.45", "\"Refrigerantes\";13.46");
       }},
      {"a rate of a code the field cuts",
       [&](const std::filesystem::path&, const std::string& name) {
         std::ofstream(name, std::ios::binary) << changed("\"Arroz\";4.20", "\"Arroz\";4.30");
       }},
      {"a code gone from the file",
       [&](const std::filesystem::path&, const std::string& name) {
         std::ofstream(name, std::ios::binary) << changed(
             "00000000;;0;\"PRODUTO NAO ESPECIFICADO NA LISTA DE NCM\";7.85;9.85;4.14;0.00" +
                 kTail + "\r\n",
             "");
       }},
      {"a record stored elsewhere",
       [&](const std::filesystem::path& database, const std::string&) {
         auto table = paradox::Table::Open(database, "CADNCM.DB", paradox::Access::Write);
         paradox::RecordBytes record = table->BlankRecord();
         table->Set(record, 0, std::string("99999999"));
         table->Insert(record);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder database;
    testing::CreateTables(database.Path(), {{"99999999", kOld1}}, Products());
    const std::string name = database.Write("tabela.csv", original).string();
    Workbench bench(database.Path(), name);
    bench.RunUpdate();
    c.change(database.Path(), name);
    bench.RunUpdate();
    EXPECT_FALSE(bench.taxUpdate.Result().ncmUnchanged);
    EXPECT_FALSE(bench.taxUpdate.Result().nothingWritten);
    // What a first update with this file on these tables stores.
    TempFolder fresh;
    testing::CreateTables(fresh.Path(), {{"99999999", kOld1}}, Products());
    Workbench other(fresh.Path(), name);
    other.RunUpdate();
    EXPECT_EQ(testing::ReadNcmThroughEngine(database.Path()),
              testing::ReadNcmThroughEngine(fresh.Path()));
    EXPECT_EQ(bench.taxUpdate.Counters().ncmStored, other.taxUpdate.Counters().ncmStored);
    EXPECT_EQ(bench.taxUpdate.Result().skippedLines, other.taxUpdate.Result().skippedLines);
    EXPECT_EQ(bench.lb2.lines, other.lb2.lines);
  }
}

// Products changed since (by hand, at another workstation) are rewritten, and only the NCM table
// is left as it was.
TEST_F(TaxUpdateTest, ASecondUpdateRewritesOnlyTheProductsChangedSince) {
  Workbench bench(folder.Path(), file);
  bench.RunUpdate();
  {
    auto table = paradox::Table::Open(folder.Path(), "CADPRO.DB", paradox::Access::Write);
    auto cursor = table->OpenCursor("");
    paradox::RecordBytes probe = table->BlankRecord();
    table->Set(probe, 0, std::string("001"));
    ASSERT_TRUE(cursor->Seek(probe, 1));
    paradox::RecordBytes record = cursor->Record();
    table->Set(record, table->FieldIndex("PercTotalImpostos"), 1.0);
    table->Rewrite(cursor->Record(), record);
  }
  const std::string ncmBefore = pelmarin_testing::ReadAll(folder.Path() / "CADNCM.DB");
  const auto ncmTime = std::filesystem::last_write_time(folder.Path() / "CADNCM.DB");
  bench.RunUpdate();
  const UpdateResult& result = bench.taxUpdate.Result();
  EXPECT_TRUE(result.ncmUnchanged);
  EXPECT_FALSE(result.nothingWritten);
  EXPECT_EQ(result.counters.productsChanged, 1);
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), kUpdatedProducts);
  EXPECT_EQ(pelmarin_testing::ReadAll(folder.Path() / "CADNCM.DB"), ncmBefore);
  EXPECT_EQ(std::filesystem::last_write_time(folder.Path() / "CADNCM.DB"), ncmTime);
  EXPECT_EQ(bench.lb2.lines.back(), messages::Message(messages::Id::UpdateNcmUnchangedLog)
                                        .Worded(messages::Language::Portuguese));
}

// The progress list only shows the file: what it holds once shown (a window's list a test or a
// slip changes, a terminal's that keeps nothing) is never what the update stores.
TEST_F(TaxUpdateTest, StoresTheFileItReadWhateverTheProgressListHolds) {
  Workbench bench(folder.Path(), file);
  bench.lb1.onSelect = [&](int) {
    for (std::string& item : bench.lb1.items) item = "11111111;;0;\"x\";9;9;9;9;";
  };
  bench.RunUpdate();
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), kRebuiltNcm);
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), kUpdatedProducts);
}

// What an operator's slip hands the update: nothing may change, and the error must say why.
TEST_F(TaxUpdateTest, FileThatIsNoTaxRateTableChangesNothing) {
  const std::string header =
      "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal\r\n";
  const std::string goodLine = "22021000;;0;\"Refrigerantes\";13.45;15.45;18.00;0.00\r\n";
  std::string tooLong = header;
  for (int i = 0; i <= 200000; ++i) tooLong += goodLine;
  const std::string noRates = "no line holds a code and four percentages.";
  const struct {
    const char* name;
    std::string content;  // "-" = no file at all, "/" = a folder
    std::string why;      // after "is not an IBPT tax-rate table: ", or the whole tail of the text
  } cases[] = {
      {"missing.csv", "-", ""},
      {"empty.csv", "", noRates},
      {"header-only.csv", header, noRates},
      // A NUL would cut the text there, and the run would end "successfully" with a table cut
      // short.
      {"image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "line 3 holds a NUL byte, which no text table holds; nothing was changed."},
      {"nul-in-a-line.csv",
       header + goodLine + goodLine +
           std::string("2202\0"
                       "1000;;0;\"R\";1;1;1;1\r\n",
                       26) +
           goodLine,
       "line 4 holds a NUL byte, which no text table holds; nothing was changed."},
      {"nul-after-a-break.csv", header + std::string("\0", 1),
       "line 2 holds a NUL byte, which no text table holds; nothing was changed."},
      {"spreadsheet.csv", "codigo,descricao,aliquota\r\n22021000,Refrigerantes,13.45\r\n", noRates},
      {"no-rates.csv", header + "22021000;;0;\"Refrigerantes\";;;;;\r\n", noRates},
      {"bad-rates.csv", header + "22021000;;0;\"Refrigerantes\";13.45;x;18.00;0.00;\r\n", noRates},
      {"rates-out-of-range.csv",
       header + "22021000;;0;\"Refrigerantes\";1e20;15.45;18.00;0.00;\r\n" +
           "22021001;;0;\"Refrigerantes\";13.45;15.45;-5;0.00;\r\n",
       "=\" is not a usable IBPT tax-rate table: every line with a code and four percentages has "
       "one "
       "below 0 or above 1000, which no tax rate is; nothing was changed."},
      {"too-many-lines.csv", tooLong,
       "=\" holds 200001 lines after its header, more than the 200000 an IBPT table may have (a "
       "published "
       "one has about 15000); nothing was changed."},
      {"folder", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path =
        folder.Path().parent_path() / (folder.Path().filename().string() + "-" + c.name);
    std::filesystem::remove_all(path);
    if (c.content == "/") {
      std::filesystem::create_directory(path);
    } else if (c.content != "-") {
      std::ofstream(path, std::ios::binary) << c.content;
    }
    Workbench bench(folder.Path(), path.string());
    try {
      bench.RunUpdate();
      ADD_FAILURE() << "no error";
    } catch (const NotIbptTableError& e) {
      const std::string expected =
          c.why.rfind("=", 0) == 0
              ? "File \"" + path.string() + c.why.substr(1)
              : "File \"" + path.string() + "\" is not an IBPT tax-rate table: " + c.why;
      EXPECT_EQ(ErrorBoxText(e.what()), expected);
    } catch (const FileOpenError& e) {
      EXPECT_TRUE(c.why.empty()) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + path.string() + "\". ", 0), 0u)
          << e.what();
    }
    std::filesystem::remove_all(path);
    EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
    EXPECT_EQ(testing::ReadProductRates(folder.Path()).at("001"), Same(1));
    EXPECT_TRUE(bench.lb2.lines.empty());
    EXPECT_TRUE(bench.messages.shown.empty());
    EXPECT_TRUE(std::filesystem::is_empty(bench.backups.Path()));
    EXPECT_FALSE(bench.tbCadNCM->Active());
  }
}

TEST_F(TaxUpdateTest, OneGoodLineIsEnoughAndOnlyGoodLinesAreStored) {
  const auto path = folder.Write(
      "one.csv", "header\r\nlixo\r\n22021000;;0;\"R\";13.45;15.45;18.00;0.00;\r\n;;\r\n");
  Workbench bench(folder.Path(), path.string());
  bench.RunUpdate();
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()),
            (NcmRecords{{"", {}}, {"22021000", {13.45, 15.45, 18.0, 0.0}}}));
  EXPECT_EQ(bench.messages.shown, std::vector<std::string>{"Processo Encerrado !!"});
}

TEST_F(TaxUpdateTest, ListThatCannotTakeTheFileChangesNothing) {
  Workbench bench(folder.Path(), file);
  bench.lb1.full = true;
  try {
    bench.RunUpdate();
    FAIL() << "no error";
  } catch (const ListInsertError& e) {
    EXPECT_EQ(ErrorBoxText(e.what()), "Unable to insert a line.");
  }
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
  EXPECT_EQ(testing::ReadProductRates(folder.Path()).at("001"), Same(1));
}

// Everything the update needs is made sure of before CADNCM is emptied: a table that cannot be
// walked or written must not cost the shop its rates for nothing.
TEST_F(TaxUpdateTest, WhatTheUpdateNeedsIsCheckedBeforeTheNcmTableIsEmptied) {
  auto setByte = [](const std::filesystem::path& target, std::streamoff offset) {
    std::fstream bytes(target, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(offset);
    bytes.put('\x01');
  };
  auto walkIndexFile = [](const std::filesystem::path& database) {
    for (const auto& entry : std::filesystem::directory_iterator(database)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("CADPRO.X", 0) == 0) return entry.path();
    }
    throw std::runtime_error("no walk index");
  };
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
  } cases[] = {
      {"product table missing",
       [](const std::filesystem::path& f) { std::filesystem::remove(f / "CADPRO.DB"); }},
      {"walk index missing",
       [&](const std::filesystem::path& f) { std::filesystem::remove(walkIndexFile(f)); }},
      {"product table write-protected",
       [&](const std::filesystem::path& f) { setByte(f / "CADPRO.DB", 0x38); }},
      {"NCM table write-protected",
       [&](const std::filesystem::path& f) { setByte(f / "CADNCM.DB", 0x38); }},
      {"NCM primary index marked for rebuild",
       [&](const std::filesystem::path& f) { setByte(f / "CADNCM.PX", 0x14); }},
      {"product walk index out of date",
       [&](const std::filesystem::path& f) { setByte(walkIndexFile(f), 0x4F); }},
      {"product walk index with one entry for more products",
       [&](const std::filesystem::path& f) { setByte(walkIndexFile(f), 0x06); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder spoilt;
    testing::CreateTables(spoilt.Path(), {{"99999999", kOld1}}, Products());
    const auto productsBefore = testing::ReadProductRates(spoilt.Path());
    c.spoil(spoilt.Path());
    Workbench bench(spoilt.Path(), file);
    EXPECT_ANY_THROW(bench.RunUpdate());
    EXPECT_EQ(testing::ReadNcmThroughEngine(spoilt.Path()), (NcmRecords{{"99999999", kOld1}}));
    if (std::filesystem::exists(spoilt.Path() / "CADPRO.DB")) {
      EXPECT_EQ(testing::ReadProductRates(spoilt.Path()), productsBefore);
    }
    EXPECT_TRUE(bench.messages.shown.empty());
    EXPECT_TRUE(std::filesystem::is_empty(bench.backups.Path()));
    EXPECT_FALSE(bench.tbCadNCM->Active());
  }
}

TEST_F(TaxUpdateTest, NcmTableInUseElsewhereStopsBeforeAnythingChanges) {
  OtherProcess other([this]() -> std::shared_ptr<void> {
    return paradox::Table::Open(folder.Path(), "CADNCM.DB", paradox::Access::Read);
  });
  ASSERT_TRUE(other.held()) << other.Report();
  Workbench bench(folder.Path(), file);
  EXPECT_THROW(bench.RunUpdate(), tables::EngineError);
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
  EXPECT_EQ(testing::ReadProductRates(folder.Path()).at("001"), Same(1));
  EXPECT_TRUE(bench.lb2.lines.empty());
  EXPECT_TRUE(bench.messages.shown.empty());
  EXPECT_TRUE(std::filesystem::is_empty(bench.backups.Path()));
}

// The walk meets the NCM table as it stands when the walk starts: a code another workstation
// stores after the refill (so that the records the refill kept are no longer the whole table) is
// found in the table, and the product takes its rates.
TEST_F(TaxUpdateTest, ACodeStoredElsewhereAfterTheRefillIsFoundByTheWalk) {
  Workbench bench(folder.Path(), file);
  bench.taxUpdate.ImportIbptFile();
  {
    const std::filesystem::path database = folder.Path();
    OtherProcess other([database]() -> std::shared_ptr<void> {
      auto table = paradox::Table::Open(database, "CADNCM.DB", paradox::Access::Write);
      paradox::RecordBytes record = table->BlankRecord();
      table->Set(record, table->FieldIndex("CodigoNCM"), std::string("85061019"));
      for (const char* rate : kNcmRates) table->Set(record, table->FieldIndex(rate), 2.0);
      table->Insert(record);
      return std::shared_ptr<paradox::Table>(std::move(table));
    });
    ASSERT_TRUE(other.held()) << other.Report();
  }
  bench.taxUpdate.UpdateProductTaxes();
  auto expected = kUpdatedProducts;
  expected["005"] = Same(2);
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), expected);
  std::vector<std::string> log = kLog;
  log[5] = "OK - NCM : [85061019] - Prod : 005 - PILHA AA";
  EXPECT_EQ(bench.lb2.lines, log);
}

// The walk reads and writes the products in stored order (001 to 008) and logs them in description
// order: a product locked elsewhere stops it there, and the log holds the products before it in
// stored order, each "OK" line standing for a rewrite on the disk.
TEST_F(TaxUpdateTest, ProductLockedElsewhereStopsTheWalkAtThatProduct) {
  OtherProcess other(ProductLockedElsewhere(folder.Path(), "004"));
  ASSERT_TRUE(other.held()) << other.Report();
  Workbench bench(folder.Path(), file);
  bench.taxUpdate.ImportIbptFile();
  try {
    bench.taxUpdate.UpdateProductTaxes();
    ADD_FAILURE() << "the locked product did not stop the update";
  } catch (const ProductWalkError& e) {
    // The operator learns what the walk reached and how to undo it.
    const std::string text = e.what();
    EXPECT_NE(
        text.find(
            "the record is locked by another user. The update stopped at product \"LEITE UHT\" "
            "(004), having reached 3 of the 8 products"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("the 3 products logged \"OK\" hold their new rates, and every other product is "
                  "unchanged. To undo"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"pelmarin-cli restore " +
                        bench.taxUpdate.LastBackup().filename().string() + "\""),
              std::string::npos)
        << text;
  }

  auto expected = kUpdatedProducts;
  expected["004"] = Same(4);  // the failing product keeps its stored values
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), expected);
  EXPECT_EQ(bench.lb2.lines, (std::vector<std::string>{kLog[0], kLog[1], kLog[6]}));
  EXPECT_EQ(bench.lb1.items, (std::vector<std::string>{"  XAMPU ANTICASPA  ", "ARROZ BRANCO 5KG",
                                                       "REFRIGERANTE COLA 2L"}));
  EXPECT_TRUE(bench.messages.shown.empty());
  EXPECT_TRUE(bench.tbCadpro->Active());
  EXPECT_EQ(bench.tbCadpro->State(), tables::DataSetState::Browse);
}

#ifndef _WIN32
// Another workstation changes a field of a product the update has not reached yet, while the update
// runs (between two of its slices): the update writes that record from its current contents, so
// the other field keeps its new value and the rates are the update's.
TEST_F(TaxUpdateTest, AProductChangedElsewhereMidUpdateIsWrittenFromItsCurrentContents) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const std::filesystem::path database = folder.Path();
  // Opened before the update, as a workstation's program is; it changes product 004's NCM field
  // (one the update never reads) when told, locking and reading the record first as every writer
  // does.
  pelmarin_testing::ChildProcess other([&] {
    ::close(go[1]);
    auto table = paradox::Table::Open(database, "CADPRO.DB", paradox::Access::Write);
    char signal = 0;
    if (::read(go[0], &signal, 1) != 1) throw std::runtime_error("never told");
    auto cursor = table->OpenCursor("");
    paradox::RecordBytes probe = table->BlankRecord();
    table->Set(probe, 0, std::string("004"));
    if (!cursor->Seek(probe, 1)) throw std::runtime_error("no product 004");
    auto lock = table->LockRecord(cursor->Record());
    const paradox::RecordBytes current = cursor->Reload();
    paradox::RecordBytes changed = current;
    table->Set(changed, table->FieldIndex("NCM"), std::string("1234.56.78"));
    table->Rewrite(current, changed);
  });
  ::close(go[0]);

  // Between the first two products, the other workstation is told to go; the update then waits,
  // a slice at a time, until it is done (it gets in while the update's batch gives the table up).
  class Meanwhile : public UpdateQuestions {
   public:
    Meanwhile(int pipe, pelmarin_testing::ChildProcess& other) : pipe_(pipe), other_(other) {}
    bool UseTableOutsideValidity(const TableFacts&, Validity,
                                 std::chrono::year_month_day) override {
      return false;
    }
    bool StopRequested() override {
      if (++calls_ == 2) {
        const char signal = 1;
        told_ = ::write(pipe_, &signal, 1) == 1;
      }
      // The next call on the table ends the slice and lets the other in.
      if (calls_ >= 2 && told_ && !other_.Ended())
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      if (endedBefore_ == 0 && told_ && other_.Ended()) endedBefore_ = calls_;
      return false;
    }
    int calls_ = 0;
    bool told_ = false;
    int endedBefore_ = 0;  // the product (in stored order) before which the change was seen done

   private:
    int pipe_;
    pelmarin_testing::ChildProcess& other_;
  } meanwhile(go[1], other);

  Workbench bench(folder.Path(), file);
  UpdateRequest request;
  request.fileName = file;
  request.backupRoot = bench.backups.Path();
  bench.taxUpdate.Run(request, &meanwhile);
  ::close(go[1]);
  ASSERT_TRUE(meanwhile.told_);
  ASSERT_EQ(other.Wait(), 0) << "the other workstation's change failed";
  // Done after the update had written products, and before it read product 004.
  ASSERT_GE(meanwhile.endedBefore_, 2);
  ASSERT_LE(meanwhile.endedBefore_, 4);

  EXPECT_EQ(testing::ReadProductRates(folder.Path()), kUpdatedProducts);
  EXPECT_EQ(bench.lb2.lines, kLog);
  auto table = paradox::Table::Open(folder.Path(), "CADPRO.DB", paradox::Access::Read);
  auto cursor = table->OpenCursor("");
  paradox::RecordBytes probe = table->BlankRecord();
  table->Set(probe, 0, std::string("004"));
  ASSERT_TRUE(cursor->Seek(probe, 1));
  EXPECT_EQ(std::get<std::string>(table->Get(cursor->Record(), table->FieldIndex("NCM"))),
            "1234.56.78");
}
#endif

// The walk's rewrites reach the table together, when the product table's slice is written: a
// write that fails there stops the update with every rewrite of the slice lost, and the next
// update makes them all.
// A product locked elsewhere stops the walk, and writing out what the slice kept then fails as
// well: those rewrites get no "OK" line, and the text says they may still arrive from the log.
TEST_F(TaxUpdateTest, AFailedWriteAfterAStopLeavesNoOkLineAndSaysTheLogMayCompleteIt) {
  OtherProcess other(ProductLockedElsewhere(folder.Path(), "004"));
  ASSERT_TRUE(other.held()) << other.Report();
  const auto before = testing::ReadProductRates(folder.Path());
  Workbench bench(folder.Path(), file);
  bench.taxUpdate.ImportIbptFile();
  paradox::InjectWriteFault(0, paradox::WriteFault::Throw);
  try {
    bench.taxUpdate.UpdateProductTaxes();
    ADD_FAILURE() << "the locked product did not stop the update";
  } catch (const ProductWalkError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("the record is locked by another user"), std::string::npos) << text;
    EXPECT_NE(text.find("(or gets its new rates when the next change of the table completes the "
                        "failed write from its log)"),
              std::string::npos)
        << text;
  }
  paradox::ClearWriteFault();
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), before);
  for (const std::string& line : bench.lb2.lines) EXPECT_NE(line.rfind("OK", 0), 0u) << line;
  EXPECT_EQ(bench.taxUpdate.Counters().productsUpdated, 0);
}

TEST_F(TaxUpdateTest, FailedWriteOfTheProductsStopsTheUpdateAndTheNextUpdateMakesItGood) {
  const auto before = testing::ReadProductRates(folder.Path());
  Workbench bench(folder.Path(), file);
  bench.taxUpdate.ImportIbptFile();
  paradox::InjectWriteFault(0, paradox::WriteFault::Throw);
  EXPECT_THROW(bench.taxUpdate.UpdateProductTaxes(), ProductWalkError);
  paradox::ClearWriteFault();

  EXPECT_EQ(testing::ReadProductRates(folder.Path()), before);
  // No rewrite reached the disk, so no "OK" line: only the products that needed none are logged.
  EXPECT_EQ(bench.lb2.lines, (std::vector<std::string>{kLog[2], kLog[3], kLog[5], kLog[7]}));
  EXPECT_EQ(bench.taxUpdate.Counters().productsUpdated, 0);
  EXPECT_TRUE(bench.messages.shown.empty());
  EXPECT_FALSE(bench.tbCadpro->Active());

  // The NCM table already holds the file's records: only the products are written.
  bench.taxUpdate.ImportIbptFile();
  bench.taxUpdate.UpdateProductTaxes();
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), kUpdatedProducts);
  std::vector<std::string> log = kLog;
  log.push_back(messages::Message(messages::Id::UpdateNcmUnchangedLog)
                    .Worded(messages::Language::Portuguese));
  EXPECT_EQ(bench.lb2.lines, log);
}

// A failure of the table is no fault of the line: the update stops with it instead of reporting
// success with rates missing. Whichever write fails before the product walk (the backup's, the
// emptying's, the refill's: a full disk, a dead share), the update has changed nothing when it
// reports it: once the NCM table was emptied, it is put back from the undo backup first.
TEST_F(TaxUpdateTest, FailedWriteBeforeTheProductWalkLeavesBothTablesAsTheyWere) {
  const auto productsBefore = testing::ReadProductRates(folder.Path());
  bool putBack = false;
  for (int writesBefore = 0;; ++writesBefore) {
    SCOPED_TRACE("failing write " + std::to_string(writesBefore));
    ASSERT_LT(writesBefore, 500) << "the walk was never reached";
    Workbench bench(folder.Path(), file);
    paradox::InjectWriteFault(writesBefore, paradox::WriteFault::Throw);
    try {
      bench.RunUpdate();
      FAIL() << "the fault never fired";
    } catch (const ProductWalkError&) {
      break;  // every write before the walk has failed once
    } catch (const BackupError& e) {
      EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos) << e.what();
    } catch (const NcmRebuildError& e) {
      const std::string text = e.what();
      EXPECT_NE(
          text.find(
              ": write failed (injected fault). CADNCM.DB holds its records again as they were, "
              "from the undo backup, and no product was changed"),
          std::string::npos)
          << text;
      putBack = true;
    }
    paradox::ClearWriteFault();
    EXPECT_TRUE(bench.messages.shown.empty());
    EXPECT_TRUE(bench.lb2.lines.empty());
    EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
    EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
    EXPECT_EQ(testing::ReadProductRates(folder.Path()), productsBefore);
    EXPECT_FALSE(bench.tbCadNCM->Exclusive());
  }
  paradox::ClearWriteFault();
  EXPECT_TRUE(putBack);
}

// A refill whose one change fails before anything of it is written (here, the progress list
// between two lines) leaves the old table on the disk byte for byte: it is not put back, and the
// update says that nothing of the new table reached it.
TEST_F(TaxUpdateTest, RefillThatFailsBeforeItsWriteLeavesTheTableUnrewritten) {
  const auto files = [&] {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("CAD", 0) == 0) bytes[name] = pelmarin_testing::ReadAll(entry.path());
    }
    return bytes;
  };
  const auto before = files();
  Workbench bench(folder.Path(), file);
  bench.lb1.onSelect = [&](int) {
    if (bench.taxUpdate.Progress() == UpdateProgress::NcmEmptied)
      throw std::runtime_error("the list failed");
  };
  try {
    bench.RunUpdate();
    FAIL() << "the refill did not fail";
  } catch (const NcmRebuildError& e) {
    EXPECT_NE(std::string(e.what()).find("the list failed. Nothing of the new NCM table reached "
                                         "CADNCM.DB, which holds its records as they were, and "
                                         "no product was changed"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(bench.taxUpdate.Progress(), UpdateProgress::NothingChanged);
  EXPECT_FALSE(bench.tbCadNCM->Active());
  EXPECT_FALSE(bench.tbCadNCM->Exclusive());
  EXPECT_EQ(files(), before);
  EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
}

// A put-back that fails as well says what stands: put back as one change, CADNCM holds one whole
// table (the old one or the new one, never a part), the products are unchanged, and the text names
// the undo backup. Here the refill's write fails, then the put-back's progress list.
TEST_F(TaxUpdateTest, APutBackThatFailsTooSaysAWholeTableStandsAndNamesTheBackup) {
  const auto productsBefore = testing::ReadProductRates(folder.Path());
  Workbench bench(folder.Path(), file);
  bool armed = false;
  int last = 0;
  bench.lb1.onSelect = [&](int index) {
    if (bench.taxUpdate.Progress() != UpdateProgress::NcmEmptied) return;
    if (!armed) {
      armed = true;
      paradox::InjectWriteFault(0, paradox::WriteFault::Throw, "CADNCM.DB");
    }
    // The put-back shows the saved records from the first again.
    if (index < last) throw std::runtime_error("the list failed");
    last = index;
  };
  try {
    bench.RunUpdate();
    FAIL() << "the refill did not fail";
  } catch (const NcmRebuildError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("write failed (injected fault). The refill of CADNCM.DB for the new rates "
                        "failed, and putting its 1 records back as one change failed too (the list "
                        "failed): CADNCM.DB holds one whole table"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(text::PathText(bench.taxUpdate.Result().backup)), std::string::npos)
        << text;
  }
  paradox::ClearWriteFault();
  EXPECT_EQ(bench.taxUpdate.Progress(), UpdateProgress::NcmEmptied);
  EXPECT_TRUE(tables::CheckTableFiles(*bench.tbCadNCM).empty());
  const NcmRecords ncm = testing::ReadNcmThroughEngine(folder.Path());
  EXPECT_TRUE(ncm == (NcmRecords{{"99999999", kOld1}}) || ncm.size() > 1) << ncm.size();
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), productsBefore);
}

// The progress the update ends at is what the window's status line and the put-back go by: at
// every failing write until the walk, and at a stop before the first change, it must say exactly
// how far the update came.
TEST_F(TaxUpdateTest, TheProgressSaysHowFarEveryFailureLeftTheUpdate) {
  class StopAtOnce : public UpdateQuestions {
   public:
    bool UseTableOutsideValidity(const TableFacts&, Validity,
                                 std::chrono::year_month_day) override {
      return true;
    }
    bool StopRequested() override { return true; }
  } stop;
  Workbench stopped(folder.Path(), file);
  EXPECT_THROW(stopped.taxUpdate.Run(stopped.Request(), &stop), UpdateInterruptedError);
  EXPECT_EQ(stopped.taxUpdate.Progress(), UpdateProgress::NothingChanged);
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
  EXPECT_FALSE(stopped.tbCadNCM->Exclusive());

  std::map<UpdateProgress, int> seen;
  for (int writesBefore = 0;; ++writesBefore) {
    SCOPED_TRACE("failing write " + std::to_string(writesBefore));
    ASSERT_LT(writesBefore, 500) << "the walk was never reached";
    Workbench bench(folder.Path(), file);
    paradox::InjectWriteFault(writesBefore, paradox::WriteFault::Throw);
    UpdateProgress expected = UpdateProgress::Done;
    try {
      bench.RunUpdate();
    } catch (const ProductWalkError&) {
      expected = UpdateProgress::ProductsBegun;
    } catch (const BackupError&) {
      expected = UpdateProgress::NothingChanged;
    } catch (const NcmRebuildError&) {
      expected = UpdateProgress::NcmPutBack;
    }
    paradox::ClearWriteFault();
    EXPECT_EQ(bench.taxUpdate.Progress(), expected);
    ++seen[expected];
    if (expected == UpdateProgress::ProductsBegun) break;
  }
  EXPECT_GT(seen[UpdateProgress::NothingChanged], 0);
  EXPECT_GT(seen[UpdateProgress::NcmPutBack], 0);

  Workbench whole(folder.Path(), file);
  whole.RunUpdate();
  EXPECT_EQ(whole.taxUpdate.Progress(), UpdateProgress::Done);
}

// Another workstation that holds the table past the wait is the table's failure, not the line's:
// the update stops instead of reporting success with codes missing.
// The emptying and the refill are one change: another process that waits for the NCM table's write
// lock region while the table is refilled gets it only once the new table is on the disk whole.
// What it then reads from the file itself, knowing nothing of our log, is the new table's count,
// never the empty table's nor a part of the new one.
TEST_F(TaxUpdateTest, AProcessWaitingDuringTheRefillFindsTheNewTableWhole) {
  // The published table: a refill long enough to span several slices of a batch.
  Workbench bench(folder.Path(), PELMARIN_FIXTURES "/ibpt/TabelaIBPTax_26.1.E.csv");
  const std::filesystem::path seen = folder.Path() / "seen.txt";
  std::unique_ptr<OtherProcess> other;
  bench.lb1.onSelect = [&](int index) {
    if (index != 4 || other) return;
    other = std::make_unique<OtherProcess>([&]() -> std::shared_ptr<void> {
      // Waits on a thread of its own, so that the update is not held up meanwhile.
      struct Waiter {
        std::shared_ptr<paradox::File> db;
        std::thread thread;
        ~Waiter() { thread.join(); }
      };
      auto waiter = std::make_shared<Waiter>();
      waiter->db = paradox::OpenFile(folder.Path() / "CADNCM.DB", paradox::OpenMode::ReadWrite);
      waiter->thread = std::thread([w = waiter.get(), seen] {
        while (!w->db->TryLock(paradox::kWriteLockOffset, 1, paradox::LockType::Exclusive)) {
          ::usleep(500);
        }
        std::uint8_t count[4] = {};
        w->db->ReadAt(6, count);
        std::ofstream(seen) << (count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24);
        w->db->Unlock(paradox::kWriteLockOffset, 1);
      });
      return waiter;
    });
    ASSERT_TRUE(other->held()) << other->Report();
  };
  bench.RunUpdateAcceptingExpiredTable();
  other.reset();  // its thread has read the table by the time the process ends
  int count = -1;
  std::ifstream(seen) >> count;
  EXPECT_EQ(count, bench.taxUpdate.Counters().ncmStored);
  EXPECT_EQ(count, 10904);
  EXPECT_EQ(testing::ReadNcmThroughPxlib(folder.Path()).size(), 10904u);
}

// Sole use of the NCM table does not keep out a process that holds only its write lock's region;
// every lock the refill needs must be had before the table is emptied, so such a holder makes the
// update refuse with the table as it was, not fail on an empty table.
TEST_F(TaxUpdateTest, WriteRegionHeldElsewhereIsRefusedBeforeTheNcmTableIsEmptied) {
  OtherProcess other([this]() -> std::shared_ptr<void> {
    std::shared_ptr<paradox::File> db =
        paradox::OpenFile(folder.Path() / "CADNCM.DB", paradox::OpenMode::ReadWrite);
    if (!db->TryLock(paradox::kWriteLockOffset, 1, paradox::LockType::Shared))
      throw std::runtime_error("busy");
    return db;
  });
  ASSERT_TRUE(other.held()) << other.Report();
  const auto productsBefore = testing::ReadProductRates(folder.Path());
  Workbench bench(folder.Path(), file);
  EXPECT_THROW(bench.RunUpdate(), tables::InUseError);
  EXPECT_EQ(testing::ReadNcmThroughEngine(folder.Path()), (NcmRecords{{"99999999", kOld1}}));
  EXPECT_EQ(testing::ReadProductRates(folder.Path()), productsBefore);
  EXPECT_TRUE(bench.lb2.lines.empty());
  EXPECT_TRUE(bench.messages.shown.empty());
  EXPECT_FALSE(bench.tbCadNCM->Exclusive());
}

TEST_F(TaxUpdateTest, EmptyProductTableEndsNormally) {
  TempFolder empty;
  testing::CreateTables(empty.Path(), {{"99999999", kOld1}}, {});
  Workbench bench(empty.Path(), file);
  bench.RunUpdate();
  EXPECT_EQ(testing::ReadNcmThroughEngine(empty.Path()), kRebuiltNcm);
  EXPECT_TRUE(bench.lb1.items.empty());
  EXPECT_TRUE(bench.lb2.lines.empty());
  EXPECT_EQ(bench.messages.shown, std::vector<std::string>{"Processo Encerrado !!"});
  EXPECT_FALSE(bench.tbCadpro->Active());
}

}  // namespace
}  // namespace update
