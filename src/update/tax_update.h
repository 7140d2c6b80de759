#pragma once

#include <functional>
#include <string>

#include "update/lists.h"

namespace tables {
class TTable;
}

// The tax-rate update: rebuilds the NCM table from an IBPT file and copies the four percentages
// into every product. The window and the command line own the table components, the lists and
// the file field's text; this class works on them and keeps nothing between updates but its
// counters.
namespace update {

// What one update did, for the command line's summary. Nothing in the update depends on it.
struct UpdateCounters {
  int ncmStored = 0;          // NCM records stored
  int linesSkipped = 0;       // file lines after the header that stored nothing
  int productsUpdated = 0;    // "OK - NCM" lines
  int productsWithoutNcm = 0; // "NCM NÃO PREENCHIDO" lines
  int productsNotFound = 0;   // "não atualizado" lines
};

class TaxUpdate {
 public:
  // fileName returns the current text of the file field edArquivo.
  TaxUpdate(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1, LogList& lb2,
            MessageSink& messages, std::function<std::string()> fileName);

  // Cuts item `index` of lb1 into the code and the four percentages.
  void ParseIbptLine(int index, std::string& code, std::string& trib, std::string& tribImp,
                     std::string& tribEst, std::string& tribMun);

  // Empties and refills the NCM table from the file named by the file field; opens the product
  // table in the order of idxCadproDescricao.
  void ImportIbptFile();

  // Copies the percentages into every product, one log line each; closes the product table and
  // shows "Processo Encerrado !!".
  void UpdateProductTaxes();

  const UpdateCounters& Counters() const { return counters_; }

 private:
  tables::TTable& tbCadNCM_;
  tables::TTable& tbCadpro_;
  ProgressList& lb1_;
  LogList& lb2_;
  MessageSink& messages_;
  std::function<std::string()> fileName_;
  UpdateCounters counters_;
};

}  // namespace update
