#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "paradox/schema.h"
#include "support/files.h"

// Tables made for the tests through the engine (as the demo database defines them:
// demo::CadNcmSchema, demo::CadproSchema), and what the tests read back from them without the table
// components.
namespace tables::testing_support {

struct NcmRow {
  std::string code;
  std::optional<double> trib, tribImp, tribEst, tribMun;
};

void CreateTable(const std::filesystem::path& folder, const std::string& fileName,
                 const paradox::TableSchema& schema);
void AddNcmRows(const std::filesystem::path& folder, const std::vector<NcmRow>& rows,
                const std::string& fileName = "CADNCM.DB");

// Every record of CADNCM.DB in key order, read through the engine.
std::vector<NcmRow> ReadNcmRows(const std::filesystem::path& folder,
                                const std::string& fileName = "CADNCM.DB");

// Adds products (Codigo, Descricao, ClassFiscalExtenso; the rest blank).
struct ProductRow {
  std::string codigo, descricao, classFiscalExtenso;
};
void AddProducts(const std::filesystem::path& folder, const std::vector<ProductRow>& rows);

using pelmarin_testing::CopyFamily;

// What an operation raised, as the operator would read it; empty when it did not raise.
std::string Raised(const std::function<void()>& operation);

bool operator==(const NcmRow& a, const NcmRow& b);
std::ostream& operator<<(std::ostream& out, const NcmRow& row);

}  // namespace tables::testing_support
