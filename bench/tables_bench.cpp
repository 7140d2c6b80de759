// The table components' share of an update: the product pass (edit, four numbers, store, next in
// the order of idxCadproDescricao) and the NCM refill (index selection, lookup, insert, five texts,
// store), both on tables made in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "demo/database.h"
#include "paradox/table.h"
#include "platform/decimal_separator.h"
#include "tables/declarations.h"
#include "tables/table.h"

namespace {
namespace fs = std::filesystem;

// A folder with an empty CADNCM.DB and a CADPRO.DB of `products` products whose descriptions
// come in another order than their codes.
class BenchFolder {
 public:
  explicit BenchFolder(int products) {
    std::string pattern = (fs::temp_directory_path() / "pelmarin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;

    // The same stored definitions as the demo database's.
    paradox::Table::Create(path_, "CADNCM.DB", demo::CadNcmSchema());
    paradox::Table::Create(path_, "CADPRO.DB", demo::CadproSchema());

    auto table = paradox::Table::Open(path_, "CADPRO.DB", paradox::Access::Write);
    const int ncmField = table->FieldIndex("ClassFiscalExtenso");
    for (int i = 0; i < products; ++i) {
      auto record = table->BlankRecord();
      char codigo[16];
      std::snprintf(codigo, sizeof codigo, "%013d", i);
      table->Set(record, 0, std::string(codigo));
      table->Set(record, 1, "PRODUTO " + std::to_string((i * 7919) % products) + " " + codigo);
      table->Set(record, ncmField, std::to_string(10'000'000 + (i % 5000) * 7));
      table->Insert(record);
    }
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

double PeakMemoryMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ProductPass(benchmark::State& state) {
  const int products = static_cast<int>(state.range(0));
  BenchFolder demo(products);
  auto tbCadpro = tables::MakeCadpro();
  tbCadpro->SetDatabaseName(demo.Path().string());
  tbCadpro->SetIndexName("idxCadproDescricao");
  double value = 0;
  for (auto _ : state) {
    std::optional<tables::TTable::BatchScope> batch;
    if (state.range(1) == 1) batch.emplace(*tbCadpro);
    tbCadpro->Open();
    for (tbCadpro->First(); !tbCadpro->Eof(); tbCadpro->Next()) {
      tbCadpro->Edit();
      value += 0.25;
      tbCadpro->FieldByName("PercTotalImpostos").SetAsFloat(value);
      tbCadpro->FieldByName("PercTotalImpostosImp").SetAsFloat(value + 1);
      tbCadpro->FieldByName("PercTotalImpostosEst").SetAsFloat(value + 2);
      tbCadpro->FieldByName("PercTotalImpostosMun").SetAsFloat(value + 3);
      tbCadpro->Post();
    }
    tbCadpro->Close();
  }
  state.SetItemsProcessed(state.iterations() * products);
  state.counters["peak_MiB"] = PeakMemoryMiB();
}
// Second arg 1: in a batch, as the update runs it.
BENCHMARK(BM_ProductPass)
    ->ArgsProduct({{10'000, 30'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_NcmRefill(benchmark::State& state) {
  const int codes = static_cast<int>(state.range(0));
  BenchFolder demo(0);
  platform::SetDecimalSeparator(',');
  auto tbCadNCM = tables::MakeCadNCM();
  tbCadNCM->SetDatabaseName(demo.Path().string());
  for (auto _ : state) {
    tbCadNCM->Close();
    tbCadNCM->SetExclusive(true);
    tbCadNCM->EmptyTable();
    tbCadNCM->SetExclusive(false);
    tbCadNCM->SetIndexName("");
    tbCadNCM->Open();
    std::optional<tables::TTable::BatchScope> batch;
    if (state.range(1) == 1) batch.emplace(*tbCadNCM);
    for (int i = 0; i < codes; ++i) {
      // Codes arrive in ascending order in the published file, with some out of order.
      const int n = (i % 50 == 0) ? codes - i : i;
      const std::string code = std::to_string(10'000'000 + n * 7);
      tbCadNCM->SetIndexName("");
      if (tbCadNCM->FindKey(code)) continue;
      tbCadNCM->Insert();
      tbCadNCM->FieldByName("CodigoNCM").SetAsString(code);
      tbCadNCM->FieldByName("PercAproxTrib").SetAsString("13,45");
      tbCadNCM->FieldByName("PercAproxTribImp").SetAsString("15,45");
      tbCadNCM->FieldByName("PercAproxTribEst").SetAsString("18,00");
      tbCadNCM->FieldByName("PercAproxTribMun").SetAsString("0,00");
      tbCadNCM->Post();
    }
  }
  tbCadNCM->Close();
  state.SetItemsProcessed(state.iterations() * codes);
  state.counters["peak_MiB"] = PeakMemoryMiB();
}
BENCHMARK(BM_NcmRefill)
    ->ArgsProduct({{12'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
