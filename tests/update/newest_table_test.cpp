/*
 * Fills temporary folders with small tables and checks which one FindNewestTable picks for a
 * state, and which files it reports as passed over or unreadable. The tables differ only in the
 * version written inside, so a choice can come only from that version, the file name or the kind
 * of entry. The last test covers the refusals.
 */
#include "update/newest_table.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "update/errors.h"

namespace update {
namespace {

// An empty version leaves its field blank but keeps the semicolons, so the columns after it do not
// shift.
std::string Table(const std::string& version) {
  return "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
         "vigenciainicio;vigenciafim;chave;versao;fonte\r\n"
         "01012100;;0;\"Cavalos\";13.45;15.45;4.14;0.00;01/01/2027;28/02/2027;ABC123;" +
         version + ";IBPT/empresometro.com.br\r\n";
}

std::vector<std::string> Names(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  return names;
}

// The version inside the file decides, never the name or the date: the file named for 27.1.A holds
// 26.1.E; other states, files without a version, and subfolders never count.
TEST(NewestTableTest, TheNewestVersionInsideTheFilesOfTheState) {
  pelmarin_testing::TempFolder folder;
  folder.Write("TabelaIBPTaxSP26.2.A.csv", Table("26.2.A"));
  folder.Write("TabelaIBPTaxSP27.1.A.csv", Table("26.1.E"));  // a newer name, an older table
  // The parts of a version compare as numbers: 10 is above 2, so 26.10.B beats 26.2.A, although as
  // text it would sort first.
  folder.Write("TabelaIBPTaxSP26.10.B.csv", Table("26.10.B"));
  // The lower-case name still counts as a file of SP, so it appears among those passed over.
  folder.Write("tabelaibptaxsp-copia.csv", Table(""));  // no version: never chosen
  folder.Write("TabelaIBPTaxRJ28.1.A.csv", Table("28.1.A"));
  folder.Write("TabelaIBPTaxSPX.csv", Table("29.1.A"));  // no state in the name
  folder.Write("antigas/TabelaIBPTaxSP29.1.A.csv", Table("29.1.A"));
  // A folder whose name would promise the newest table of all; it must be neither chosen nor
  // listed.
  std::filesystem::create_directory(folder.Path() / "TabelaIBPTaxSP30.1.A.csv");

  const NewestTable sp = FindNewestTable(folder.Path(), "SP");
  EXPECT_EQ(sp.file, folder.Path() / "TabelaIBPTaxSP26.10.B.csv");
  EXPECT_EQ(sp.facts.version, "26.10.B");
  EXPECT_EQ(sp.facts.state, "SP");
  EXPECT_EQ(Names(sp.passedOver),
            (std::vector<std::string>{"TabelaIBPTaxSP26.2.A.csv", "TabelaIBPTaxSP27.1.A.csv",
                                      "tabelaibptaxsp-copia.csv"}));
  EXPECT_TRUE(sp.unreadable.empty());

  EXPECT_EQ(FindNewestTable(folder.Path(), "RJ").file, folder.Path() / "TabelaIBPTaxRJ28.1.A.csv");
}

TEST(NewestTableTest, EqualVersionsGoToTheFirstNameAndAnUnreadableFileIsNamed) {
  pelmarin_testing::TempFolder folder;
  folder.Write("TabelaIBPTaxMG27.1.A.csv", Table("27.1.A"));
  // Holds the same version as the file above. A space sorts before a dot, so "27.1.A (1).csv" is
  // the first name and wins the tie.
  folder.Write("TabelaIBPTaxMG27.1.A (1).csv", Table("27.1.A"));
  const auto locked = folder.Write("TabelaIBPTaxMG28.1.A.csv", Table("28.1.A"));
  ::chmod(locked.c_str(), 0);
  const bool canReadAnyway = ::access(locked.c_str(), R_OK) == 0;  // root reads every file
  const NewestTable mg = FindNewestTable(folder.Path(), "MG");
  if (canReadAnyway) {
    EXPECT_EQ(mg.file, locked);
  } else {
    EXPECT_EQ(mg.file, folder.Path() / "TabelaIBPTaxMG27.1.A (1).csv");
    // The locked file would have been the newest, so it is reported and not just left out;
    // otherwise the older table would pass for the newest.
    EXPECT_EQ(Names(mg.unreadable), (std::vector<std::string>{"TabelaIBPTaxMG28.1.A.csv"}));
  }
  ::chmod(locked.c_str(), 0644);
}

TEST(NewestTableTest, NoTableOfTheStateOrNoFolderIsRefused) {
  pelmarin_testing::TempFolder folder;
  folder.Write("TabelaIBPTaxSP27.1.A.csv", Table("27.1.A"));
  // Named for BA but without a version: it cannot be chosen, yet it is the 1 file counted in the
  // message below.
  folder.Write("TabelaIBPTaxBA.csv", Table(""));
  try {
    FindNewestTable(folder.Path(), "BA");
    ADD_FAILURE() << "a table without a version was taken";
  } catch (const NoTableOfStateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The folder \"" + folder.Path().string() +
                  "\" holds no IBPT table of BA (files named TabelaIBPTaxBA..., with a version "
                  "inside; 1 file(s) named for BA); nothing was changed");
  }
  EXPECT_THROW(FindNewestTable(folder.Path(), "RS"), NoTableOfStateError);
  // A folder that does not exist raises a different error from one that holds no table of the
  // state.
  EXPECT_THROW(FindNewestTable(folder.Path() / "nada", "SP"), FileOpenError);
}

}  // namespace
}  // namespace update
