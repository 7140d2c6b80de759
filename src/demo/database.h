#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "paradox/schema.h"

namespace demo {

struct DemoOptions {
  int products = 200;
  std::optional<std::filesystem::path> productsCsv;  // these products instead of generated ones
  int ibptLines = 2000;                              // sample lines after the header
};

// The stored definitions of the two tables as a Vistrano database has them, derived from the
// fields the program declares: CADNCM.DB keyed on CodigoNCM; CADPRO.DB keyed on Codigo with the
// maintained secondary index "idxCadproDescricao" on Descricao and a .MB for its BLOB fields.
paradox::TableSchema CadNcmSchema();
paradox::TableSchema CadproSchema();

// Creates CADNCM.DB (empty), CADPRO.DB with its products and the sample table ibpt-demo.csv in
// `folder` (created when missing). Refuses, before writing anything, when any of them is already
// there; on a later failure removes what it wrote. Throws std::exception with the reason.
void CreateDemoDatabase(const std::filesystem::path& folder, const DemoOptions& options);

}  // namespace demo
