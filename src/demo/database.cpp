#include "demo/database.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "demo/ibpt.h"
#include "demo/products.h"
#include "paradox/table.h"
#include "tables/declarations.h"
#include "tables/stored_layout.h"

namespace demo {
namespace {

constexpr const char* kNcmFile = "CADNCM.DB";
constexpr const char* kProductFile = "CADPRO.DB";
constexpr const char* kSampleFile = "ibpt-demo.csv";

// Removes the demo's files again when creating them failed part-way.
class Cleanup {
 public:
  explicit Cleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Cleanup() {
    if (done_) return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
      const std::string stem = entry.path().stem().string();
      const std::string name = entry.path().filename().string();
      if (stem == "CADNCM" || stem == "CADPRO" || name == kSampleFile) {
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  }
  void Done() { done_ = true; }

 private:
  std::filesystem::path folder_;
  bool done_ = false;
};

paradox::RecordBytes ProductRecord(paradox::Table& table, const ProductValues& product,
                                   const paradox::RecordBytes& blank) {
  paradox::RecordBytes record = blank;
  for (const auto& [name, value] : product) {
    const int index = table.FieldIndex(name);
    if (index < 0) throw std::runtime_error("CADPRO.DB has no field " + name);
    table.Set(record, index, value);
  }
  return record;
}

}  // namespace

paradox::TableSchema CadNcmSchema() { return tables::StoredLayout(*tables::MakeCadNCM()); }

paradox::TableSchema CadproSchema() {
  const auto cadpro = tables::MakeCadpro();
  paradox::TableSchema schema = tables::StoredLayout(*cadpro);
  paradox::IndexDef byDescription;
  byDescription.name = "idxCadproDescricao";
  byDescription.fields = {1};
  schema.indexes.push_back(byDescription);
  // Large blocks, as tables of many thousand long records are usually restructured to: fewer
  // blocks make every index smaller.
  schema.blockSize = 16384;
  return schema;
}

void CreateDemoDatabase(const std::filesystem::path& folder, const DemoOptions& options) {
  if (options.products < 0)
    throw std::invalid_argument("the number of products cannot be negative");
  if (options.ibptLines < 0)
    throw std::invalid_argument("the number of IBPT lines cannot be negative");
  std::filesystem::create_directories(folder);
  for (const char* name : {kNcmFile, kProductFile, kSampleFile}) {
    if (std::filesystem::exists(folder / name)) {
      throw std::runtime_error((folder / name).string() +
                               " already exists; choose an empty folder");
    }
  }
  // Read before anything is written, so that a faulty file leaves the folder as it was.
  std::vector<ProductValues> csvProducts;
  if (options.productsCsv) csvProducts = ReadProductsCsv(*options.productsCsv);

  Cleanup cleanup(folder);
  paradox::Table::Create(folder, kNcmFile, CadNcmSchema());
  paradox::Table::Create(folder, kProductFile, CadproSchema());
  // The products are encoded first and stored in one pass: one by one, every store searches and
  // rewrites index blocks, which for a large demo takes minutes.
  std::vector<paradox::RecordBytes> records;
  {
    auto table = paradox::Table::Open(folder, kProductFile, paradox::Access::Read);
    const paradox::RecordBytes blank = table->BlankRecord();
    auto encode = [&](const ProductValues& product) {
      try {
        records.push_back(ProductRecord(*table, product, blank));
      } catch (const std::exception& e) {
        throw std::runtime_error("product " + std::to_string(records.size() + 1) + ": " + e.what());
      }
    };
    if (options.productsCsv) {
      records.reserve(csvProducts.size());
      for (const ProductValues& product : csvProducts) encode(product);
    } else {
      records.reserve(static_cast<std::size_t>(options.products));
      GenerateProducts(options.products, encode);
    }
  }
  // A repeated code is named by its row here; the engine would only say that one is repeated.
  {
    const auto keyWidth = static_cast<std::size_t>(paradox::RecordWidth(CadproSchema().fields[0]));
    std::unordered_map<std::string, std::size_t> seen;
    seen.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      if (!seen.emplace(std::string(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(keyWidth)),
                        i)
               .second) {
        throw std::runtime_error("product " + std::to_string(i + 1) + ": " + kProductFile +
                                 ": a record with this key is already stored (key violation)");
      }
    }
  }
  paradox::Table::Fill(folder, kProductFile, std::move(records));
  const std::string sample = GenerateIbptTable(options.ibptLines);
  std::ofstream out(folder / kSampleFile, std::ios::binary);
  out.write(sample.data(), static_cast<std::streamsize>(sample.size()));
  out.close();
  if (!out) throw std::runtime_error((folder / kSampleFile).string() + ": cannot be written");
  cleanup.Done();
}

}  // namespace demo
