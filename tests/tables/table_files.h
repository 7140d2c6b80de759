#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paradox/schema.h"
#include "tables/field.h"

// Tables made for the tests through the engine, and what the tests read back from them without
// the table components.
namespace tables::testing_support {

struct NcmRow {
  std::string code;
  std::optional<double> trib, tribImp, tribEst, tribMun;
};

// The NCM table as the retail system keeps it: CodigoNCM A8 as primary key, four Number fields.
paradox::TableSchema NcmSchema();

// A stored table matching a list of declarations: Alpha of the declared size, Number, Long, Date,
// Time, a memo and a graphic BLOB; the first `keyFields` fields form the primary key.
paradox::TableSchema SchemaFor(const std::vector<FieldDecl>& fields, int keyFields);

// The product table: the program's 54 declarations, Codigo as key, idxCadproDescricao on
// Descricao.
paradox::TableSchema ProductSchema();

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

// Copies one table family (every file whose name starts with `stem.`, letter case ignored).
void CopyFamily(const std::filesystem::path& from, const std::string& stem,
                const std::filesystem::path& to);

bool operator==(const NcmRow& a, const NcmRow& b);
std::ostream& operator<<(std::ostream& out, const NcmRow& row);

}  // namespace tables::testing_support
