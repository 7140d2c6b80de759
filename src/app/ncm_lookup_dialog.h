#pragma once

#include <QDialog>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/ncm_lookup.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace app {

// "Consultar NCM": the operator types a code, the start of one, or words of a product's
// description; the upper list shows each matching code with CADNCM's four rates, what the applied
// IBPT table says it is and how many products use it; the lower list the products of the code
// chosen, those whose rates are not CADNCM's marked. Reads only (update/ncm_lookup.h).
class NcmLookupDialog : public QDialog {
 public:
  // `database` as the table components take it (Windows-1252); `showError` shows a failure of a
  // lookup (the window's error box), so that none crosses Qt's event loop.
  NcmLookupDialog(std::string database, std::vector<std::filesystem::path> historyRoots,
                  std::function<void(std::exception_ptr)> showError, QWidget* parent = nullptr);

  // Looks the field's text up and fills both lists; what the Consultar button and Enter do.
  void LookUp();

  QLineEdit* edConsulta;
  QPushButton* btConsultar;
  QLabel* lbOrigem;     // where the descriptions come from
  QLabel* lbResultado;  // how many codes were found, or why none
  QTreeWidget* tvCodigos;
  QTreeWidget* tvProdutos;

  // The last lookup; nullopt before one worked.
  const std::optional<update::NcmLookupResult>& Result() const { return result_; }

 private:
  void ShowProducts();

  std::string database_;
  std::vector<std::filesystem::path> historyRoots_;
  std::function<void(std::exception_ptr)> showError_;
  std::optional<update::NcmLookupResult> result_;
};

}  // namespace app
