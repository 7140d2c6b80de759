#include "update_fixture.h"

// pxlib's header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

#include <cstdlib>
#include <stdexcept>

#include "demo/database.h"
#include "paradox/table.h"
#include "tables/declarations.h"
#include "tables/table_files.h"
#include "update/ibpt_file.h"

namespace update::testing {
namespace {

constexpr const char* kProductPercentages[] = {"PercTotalImpostos", "PercTotalImpostosImp",
                                               "PercTotalImpostosEst", "PercTotalImpostosMun"};

// Keeps a field without value (nullopt) apart from a stored 0.0. Any other type throws, so a wrong
// field fails the test instead of passing as empty.
std::optional<double> AsRate(const paradox::Value& value) {
  if (std::holds_alternative<double>(value)) return std::get<double>(value);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  throw std::runtime_error("a percentage field holds no number");
}

std::string AsText(const paradox::Value& value) {
  if (std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
  return "";
}

}  // namespace

void CreateTables(const std::filesystem::path& folder,
                  const std::vector<std::pair<std::string, Rates>>& ncmRecords,
                  const std::vector<demo::ProductValues>& products) {
  paradox::Table::Create(folder, "CADNCM.DB", demo::CadNcmSchema());
  paradox::Table::Create(folder, "CADPRO.DB", demo::CadproSchema());
  {
    auto ncm = paradox::Table::Open(folder, "CADNCM.DB", paradox::Access::Write);
    for (const auto& [code, rates] : ncmRecords) {
      paradox::RecordBytes record = ncm->BlankRecord();
      ncm->Set(record, 0, code);
      for (std::size_t i = 0; i < 4; ++i) {
        if (rates[i]) ncm->Set(record, static_cast<int>(i) + 1, *rates[i]);
      }
      ncm->Insert(record);
    }
  }
  auto cadpro = paradox::Table::Open(folder, "CADPRO.DB", paradox::Access::Write);
  for (const auto& product : products) {
    paradox::RecordBytes record = cadpro->BlankRecord();
    for (const auto& [name, value] : product) cadpro->Set(record, cadpro->FieldIndex(name), value);
    cadpro->Insert(record);
  }
}

std::vector<std::pair<std::string, Rates>> ReadNcmThroughEngine(
    const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, Rates>> records;
  for (const auto& row : tables::testing_support::ReadNcmRows(folder)) {
    records.emplace_back(row.code, Rates{row.trib, row.tribImp, row.tribEst, row.tribMun});
  }
  return records;
}

std::vector<std::pair<std::string, Rates>> ReadNcmThroughPxlib(
    const std::filesystem::path& folder) {
  pxdoc_t* doc = PX_new();
  if (doc == nullptr) throw std::runtime_error("pxlib: no document");
  const std::string path = (folder / "CADNCM.DB").string();
  if (PX_open_file(doc, path.c_str()) < 0) {
    PX_delete(doc);
    throw std::runtime_error("pxlib cannot open " + path);
  }
  const int fieldCount = PX_get_num_fields(doc);
  pxfield_t* fields = PX_get_fields(doc);
  std::vector<char> data(static_cast<std::size_t>(PX_get_recordsize(doc)));
  std::vector<std::pair<std::string, Rates>> records;
  for (int r = 0; r < PX_get_num_records(doc); ++r) {
    if (PX_get_record(doc, r, data.data()) == nullptr) break;
    std::size_t offset = 0;
    std::string code;
    Rates rates;
    for (int f = 0; f < fieldCount; ++f) {
      char* at = data.data() + offset;
      if (f == 0) {
        char* text = nullptr;
        if (PX_get_data_alpha(doc, at, fields[f].px_flen, &text) > 0 && text != nullptr) {
          code = text;
          doc->free(doc, text);
        }
      } else {
        double value = 0;
        if (PX_get_data_double(doc, at, fields[f].px_flen, &value) > 0) {
          rates[static_cast<std::size_t>(f - 1)] = value;
        }
      }
      offset += static_cast<std::size_t>(fields[f].px_flen);
    }
    records.emplace_back(code, rates);
  }
  PX_close(doc);
  PX_delete(doc);
  return records;
}

std::map<std::string, Rates> ReadProductRates(const std::filesystem::path& folder) {
  auto table = paradox::Table::Open(folder, "CADPRO.DB", paradox::Access::Read);
  auto cursor = table->OpenCursor("");
  std::map<std::string, Rates> products;
  for (bool more = cursor->First(); more; more = cursor->Next()) {
    const auto& record = cursor->Record();
    Rates rates;
    for (std::size_t i = 0; i < 4; ++i) {
      rates[i] = AsRate(table->Get(record, table->FieldIndex(kProductPercentages[i])));
    }
    products[AsText(table->Get(record, table->FieldIndex("Codigo")))] = rates;
  }
  return products;
}

Workbench::Workbench(const std::filesystem::path& folder, std::string fileName)
    : tbCadNCM(tables::MakeCadNCM()),
      tbCadpro(tables::MakeCadpro()),
      file(std::move(fileName)),
      taxUpdate(*tbCadNCM, *tbCadpro, lb1, lb2, messages) {
  tbCadpro->SetDatabaseName(folder.string());
  tbCadNCM->SetDatabaseName(folder.string());
  taxUpdate.SetRequest(Request());
}

UpdateRequest Workbench::Request() const {
  UpdateRequest request;
  request.fileName = file;
  request.backupRoot = backups.Path();
  return request;
}

void Workbench::RunUpdate() {
  taxUpdate.ImportIbptFile();
  taxUpdate.UpdateProductTaxes();
}

UpdateResult Workbench::RunUpdateAcceptingExpiredTable() {
  UpdateRequest request = Request();
  request.acceptOutsideValidity = true;
  return taxUpdate.Run(request);
}

}  // namespace update::testing
