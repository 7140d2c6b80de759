// The undo backup an update writes before it empties CADNCM: reading every NCM record and every
// product's code and four percentages through the table components, then writing and flushing the
// CSV files. Target: under 0.2 s for 100,000 products.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "demo/database.h"
#include "tables/declarations.h"
#include "tables/table.h"
#include "update/undo_backup.h"
#include "update/undo_snapshot.h"

namespace {
namespace fs = std::filesystem;

fs::path MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "pelmarin-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void UndoBackup(benchmark::State& state) {
  const fs::path folder = MakeTempFolder();
  demo::DemoOptions options;
  options.products = static_cast<int>(state.range(0));
  options.ibptLines = 0;
  demo::CreateDemoDatabase(folder / "db", options);
  const fs::path backups = folder / "backups";

  auto tbCadNCM = tables::MakeCadNCM();
  auto tbCadpro = tables::MakeCadpro();
  tbCadNCM->SetDatabaseName((folder / "db").string());
  tbCadpro->SetDatabaseName((folder / "db").string());
  for (auto _ : state) {
    state.PauseTiming();
    // As the update does it: the product table on its walk index, the NCM table for sole use;
    // opening them is the update's cost with or without a backup.
    tbCadpro->SetIndexName("idxCadproDescricao");
    tbCadpro->Open();
    tbCadNCM->SetExclusive(true);
    tbCadNCM->Open();
    state.ResumeTiming();
    update::UndoBackup backup = update::TakeUndoSnapshot(*tbCadNCM, *tbCadpro);
    backup.manifest.database = (folder / "db").string();
    benchmark::DoNotOptimize(update::WriteUndoBackup(backups, std::move(backup)));
    state.PauseTiming();
    tbCadNCM->Close();
    tbCadNCM->SetExclusive(false);
    tbCadpro->Close();
    state.ResumeTiming();
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(UndoBackup)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
