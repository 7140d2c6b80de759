// The engine's two heavy writes: refilling the NCM table one store at a time, and rewriting every
// product in the order of its description index. Peak memory is reported from getrusage, so a run
// over a small and a large table shows whether it grows with the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelmarin-bench-XXXXXX").string();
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

// 12 000 stores into an emptied NCM-like table; first arg 0: codes in file order (ascending), 1:
// shuffled; second arg 1: the stores run in one batch, as the update runs them.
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
    auto batch = state.range(1) == 1 ? table->StartBatch() : nullptr;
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
BENCHMARK(NcmRefill)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// A shop's table is on disk before the update reads it, not in the memory of the process that wrote
// it. How the kernel keeps a file's pages depends on how they came there (ext4 on recent kernels
// keeps a file written in large chunks as large folios, and every small write into one costs in
// proportion to the folio), so the tables made here are synced and dropped from the page cache, to
// be read back as the walk reads them. Only the first pass over the table meets it so; later passes
// find the pages the earlier ones wrote.
void LeaveAtRest(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Product-like table: 20-character code as key, description under a maintained index, four
// percentages that the update rewrites in the order of that index. Arg: number of products.
//
// The table is filled in one pass (storing 100 000 products one at a time would take longer than
// the benchmark itself); descriptions are a permutation of the codes, so that the index order
// differs from the key order.
void BuildProducts(const std::filesystem::path& folder, int products, bool atRest) {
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
  Table::Create(folder, "CADPRO.DB", s);
  std::vector<RecordBytes> records;
  {
    auto table = Table::Open(folder, "CADPRO.DB", Access::Read);
    const auto n = static_cast<std::int64_t>(products);
    const std::int64_t step = 7919;  // prime, so i -> i * step mod n is a permutation
    for (std::int64_t i = 0; i < n; ++i) {
      RecordBytes r = table->BlankRecord();
      table->Set(r, 0, Code(static_cast<int>(i)));
      table->Set(r, 1, "PRODUTO " + Code(static_cast<int>((i * step) % n)));
      table->Set(r, 3, Code(static_cast<int>(i % 12'000)));
      records.push_back(std::move(r));
    }
  }
  Table::Fill(folder, "CADPRO.DB", std::move(records));
  if (atRest) LeaveAtRest(folder);
}

void ProductRewrite(benchmark::State& state) {
  const int products = static_cast<int>(state.range(0));
  Scratch folder;
  BuildProducts(folder.path(), products, state.range(2) == 1);
  auto table = Table::Open(folder.path(), "CADPRO.DB", Access::Write);
  double rate = 1.0;
  for (auto _ : state) {
    auto batch = state.range(1) == 1 ? table->StartBatch() : nullptr;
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
// The same walk without the rewrite: what the index order itself costs, for comparison.
void ProductWalk(benchmark::State& state) {
  const int products = static_cast<int>(state.range(0));
  Scratch folder;
  BuildProducts(folder.path(), products, false);
  auto table = Table::Open(folder.path(), "CADPRO.DB", Access::Read);
  for (auto _ : state) {
    auto cursor = table->OpenCursor("idxCadproDescricao");
    for (bool more = cursor->First(); more; more = cursor->Next())
      benchmark::DoNotOptimize(cursor->Record());
  }
  state.SetItemsProcessed(state.iterations() * products);
  state.counters["peak_rss_kb"] = PeakRssKb();
}
BENCHMARK(ProductWalk)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Second arg 1: the walk runs in one batch, as the update runs it. Third arg 1: the table starts at
// rest on disk; 0: it starts in the page cache as the writer left it.
BENCHMARK(ProductRewrite)
    ->ArgsProduct({{20'000, 100'000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
