// The engine's two heavy writes: refilling the NCM table one store at a time, and rewriting every
// product in the order of its description index. Peak memory is reported from getrusage, so a run
// over a small and a large table shows whether it grows with the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "paradox/table.h"

namespace {

using paradox::Access;
using paradox::FieldType;
using paradox::RecordBytes;
using paradox::Table;
using paradox::TableSchema;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmarin-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

double PeakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

std::string Code(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08d", n);
  return buffer;
}

TableSchema NcmSchema() {
  TableSchema s;
  s.sortOrder = "ANSIINTL";
  s.fields = {{"CodigoNCM", FieldType::Alpha, 8},
              {"PercAproxTrib", FieldType::Number, 8},
              {"PercAproxTribImp", FieldType::Number, 8},
              {"PercAproxTribEst", FieldType::Number, 8},
              {"PercAproxTribMun", FieldType::Number, 8}};
  s.keyFields = 1;
  return s;
}

// 12 000 stores into an emptied NCM-like table; arg 0: codes in file order (ascending), 1: shuffled.
void NcmRefill(benchmark::State& state) {
  Scratch folder;
  Table::Create(folder.path(), "CADNCM.DB", NcmSchema());
  constexpr int kRecords = 12'000;
  std::vector<int> codes(kRecords);
  for (int i = 0; i < kRecords; ++i) codes[static_cast<std::size_t>(i)] = 1'010'000 + i * 631;
  if (state.range(0) == 1) std::shuffle(codes.begin(), codes.end(), std::mt19937(7));
  for (auto _ : state) {
    state.PauseTiming();
    Table::Empty(folder.path(), "CADNCM.DB");
    auto table = Table::Open(folder.path(), "CADNCM.DB", Access::Write);
    RecordBytes record = table->BlankRecord();
    state.ResumeTiming();
    for (const int code : codes) {
      table->Set(record, 0, Code(code));
      table->Set(record, 1, 13.45);
      table->Set(record, 2, 17.2);
      table->Set(record, 3, 18.0);
      table->Set(record, 4, 0.0);
      table->Insert(record);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["peak_rss_kb"] = PeakRssKb();
}
BENCHMARK(NcmRefill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Product-like table: 20-character code as key, description under a maintained index, four
// percentages that the update rewrites in the order of that index. Arg: number of products.
void ProductRewrite(benchmark::State& state) {
  const int products = static_cast<int>(state.range(0));
  Scratch folder;
  TableSchema s;
  s.fields = {{"Codigo", FieldType::Alpha, 20},
              {"Descricao", FieldType::Alpha, 70},
              {"Observacao", FieldType::Alpha, 255},
              {"ClassFiscalExtenso", FieldType::Alpha, 30},
              {"PercTotalImpostos", FieldType::Number, 8},
              {"PercTotalImpostosImp", FieldType::Number, 8},
              {"PercTotalImpostosEst", FieldType::Number, 8},
              {"PercTotalImpostosMun", FieldType::Number, 8}};
  s.keyFields = 1;
  s.indexes = {{"idxCadproDescricao", {1}}};
  Table::Create(folder.path(), "CADPRO.DB", s);
  {
    auto table = Table::Open(folder.path(), "CADPRO.DB", Access::Write);
    RecordBytes record = table->BlankRecord();
    std::mt19937 random(11);
    for (int i = 0; i < products; ++i) {
      table->Set(record, 0, Code(i));
      table->Set(record, 1, "PRODUTO " + std::to_string(random() % 1'000'000) + " " + std::to_string(i));
      table->Set(record, 3, Code(static_cast<int>(random() % 12'000)));
      table->Insert(record);
    }
  }
  auto table = Table::Open(folder.path(), "CADPRO.DB", Access::Write);
  double rate = 1.0;
  for (auto _ : state) {
    auto cursor = table->OpenCursor("idxCadproDescricao");
    for (bool more = cursor->First(); more; more = cursor->Next()) {
      RecordBytes after = cursor->Record();
      for (int f = 4; f < 8; ++f) table->Set(after, f, rate + f);
      table->Rewrite(cursor->Record(), after);
    }
    rate += 1.0;
  }
  state.SetItemsProcessed(state.iterations() * products);
  state.counters["peak_rss_kb"] = PeakRssKb();
}
BENCHMARK(ProductRewrite)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
