#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
  // fileName returns the current text of the file field edArquivo; backupRoot is the folder that
  // receives the undo backup of every update (outside the database folder).
  TaxUpdate(tables::TTable& tbCadNCM, tables::TTable& tbCadpro, ProgressList& lb1, LogList& lb2,
            MessageSink& messages, std::function<std::string()> fileName,
            std::filesystem::path backupRoot);

  // The whole update, as the run trigger starts it: ImportIbptFile, then UpdateProductTaxes.
  void Run();

  // Cuts item `index` of lb1 into the code and the four percentages.
  void ParseIbptLine(int index, std::string& code, std::string& trib, std::string& tribImp,
                     std::string& tribEst, std::string& tribMun);

  // Empties and refills the NCM table from the file named by the file field; opens the product
  // table in the order of idxCadproDescricao. Before the NCM table is touched, everything the
  // update needs is made sure of: the file reads whole and holds at least one line the NCM table
  // would take, the product table opens in that order and can be written, the NCM table is ours
  // alone and can be written, and the undo backup of what the update replaces is on the disk. Any
  // failure up to there leaves both tables as they were. Afterwards only a failure of a line's own
  // values skips that line; a failure of the table stops the update.
  void ImportIbptFile();

  // Copies the percentages into every product, one log line each; closes the product table and
  // shows "Processo Encerrado !!".
  void UpdateProductTaxes();

  const UpdateCounters& Counters() const { return counters_; }
  // The undo backup the last ImportIbptFile wrote; empty before one was written.
  const std::filesystem::path& LastBackup() const { return lastBackup_; }

 private:
  std::vector<std::string> LoadCheckedFile(const std::string& fileName, std::uint64_t& size);
  void OpenProductsForUpdate();
  void TakeNcmTableForRebuild();
  void WriteBackup(const std::string& fileName, std::uint64_t fileSize);
  void RefillNcmTable();

  tables::TTable& tbCadNCM_;
  tables::TTable& tbCadpro_;
  ProgressList& lb1_;
  LogList& lb2_;
  MessageSink& messages_;
  std::function<std::string()> fileName_;
  std::filesystem::path backupRoot_;
  std::filesystem::path lastBackup_;
  UpdateCounters counters_;
};

}  // namespace update
