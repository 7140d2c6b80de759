#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/packed_rows.h"

// The products an update leaves without new rates, one row each in walk order: a database whose
// products the file does not know has a row for every product.
namespace update {

// A product the update leaves without new rates.
struct ProductProblem {
  enum class Reason : std::uint8_t { NoNcm, NcmNotInFile };
  std::string codigo;  // trimmed, as the log shows them (Windows-1252)
  std::string descricao;
  std::string ncm;  // ClassFiscalExtenso, trimmed; empty for NoNcm
  Reason reason = Reason::NoNcm;
  // NcmNotInFile: the code of the table that `ncm`'s digits alone make, when it holds one
  // ("0713.33.19" -> "07133319"); empty otherwise.
  std::string tableHas = {};
  bool operator==(const ProductProblem&) const = default;
};

struct ProductProblemTexts {
  static constexpr std::size_t kTexts = 4;
  using Rest = ProductProblem::Reason;
  static std::array<std::string_view, kTexts> Texts(const ProductProblem& row) {
    return {row.codigo, row.descricao, row.ncm, row.tableHas};
  }
  static Rest RestOf(const ProductProblem& row) { return row.reason; }
  static ProductProblem Make(const std::array<std::string_view, kTexts>& texts, Rest reason) {
    return {std::string(texts[0]), std::string(texts[1]), std::string(texts[2]), reason,
            std::string(texts[3])};
  }
};

// About a third of the memory of a list of ProductProblem; Add({codigo, descricao, ncm, tableHas},
// reason).
using ProductProblems = PackedRows<ProductProblem, ProductProblemTexts>;

}  // namespace update
