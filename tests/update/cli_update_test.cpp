#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_folder.h"

namespace update {
namespace {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quoted(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the command line as an operator would, stdout and stderr kept apart.
CliRun RunCli(const testing::TempFolder& folder, const std::vector<std::string>& arguments) {
  std::string command = Quoted(PELMARIN_CLI);
  for (const auto& argument : arguments) command += " " + Quoted(argument);
  const auto out = folder.Path() / "stdout.txt";
  const auto err = folder.Path() / "stderr.txt";
  command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
  const int status = std::system(command.c_str());
  CliRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

class CliUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Undo backups go to the user's data folder; this run's stays inside the test's folder.
    ::setenv("XDG_DATA_HOME", (folder.Path() / "data").c_str(), 1);
    const CliRun demo =
        RunCli(folder, {"demo", (folder.Path() / "db").string(), "--products", "30", "--ibpt-lines", "120"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
  }
  testing::TempFolder folder;
};

TEST_F(CliUpdateTest, WritesTheLogInUtf8ThenTheFinalLineAndASummary) {
  const auto db = folder.Path() / "db";
  // Double quotes around the name are dropped, as the window's field drops them.
  const CliRun run = RunCli(folder, {"update", "--database", db.string(),
                                  "\"" + (db / "ibpt-demo.csv").string() + "\""});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int count = 0;
  std::string last;
  while (std::getline(lines, line)) {
    ++count;
    last = line;
    EXPECT_TRUE(line.rfind("OK - NCM : [", 0) == 0 ||
                line.rfind("NCM N\xC3\x83O PREENCHIDO - Produto : ", 0) == 0 ||
                line.find(" n\xC3\xA3o atualizado - NCM ") != std::string::npos ||
                line == "Processo Encerrado !!")
        << line;
  }
  EXPECT_EQ(count, 31);
  EXPECT_EQ(last, "Processo Encerrado !!");
  EXPECT_NE(run.err.find("Products updated: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("NCM records stored: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar when stderr is a file";
}

TEST_F(CliUpdateTest, FailureShowsTheErrorBoxTextAndExitsWithOne) {
  const auto db = folder.Path() / "db";
  const auto missing = folder.Path() / "nada.csv";
  const CliRun run = RunCli(folder, {"update", "--database", db.string(), missing.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Cannot open file \"" + missing.string() + "\". No such file or directory.\n");
}

TEST_F(CliUpdateTest, BlankFileNameStartsNothing) {
  const CliRun run = RunCli(folder, {"update", "--database", (folder.Path() / "nowhere").string(), "  "});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// The operator's way back: the update leaves a backup, `backups` lists it, `restore` puts it back.
TEST_F(CliUpdateTest, UpdateLeavesABackupThatBackupsListsAndRestorePutsBack) {
  const auto db = folder.Path() / "db";
  const std::string demoTable = (db / "ibpt-demo.csv").string();
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), demoTable}).exitCode, 0);
  const CliRun ncmAfterFirst = RunCli(folder, {"dump", (db / "CADNCM.DB").string()});
  const CliRun productsAfterFirst = RunCli(folder, {"dump", (db / "CADPRO.DB").string()});

  const auto backupDir = folder.Path() / "elsewhere";
  const CliRun second =
      RunCli(folder, {"update", "--database", db.string(), "--backup-dir", backupDir.string(), demoTable});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("Undo backup: " + backupDir.string() + "/"), std::string::npos) << second.err;

  const CliRun listed = RunCli(folder, {"backups", "--database", db.string()});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.out.find("NCM records: 0  products: 30  IBPT file: " + demoTable), std::string::npos)
      << listed.out;
  const CliRun listedElsewhere =
      RunCli(folder, {"backups", "--database", db.string(), "--backup-dir", backupDir.string()});
  EXPECT_EQ(listedElsewhere.out.find("NCM records: 0 "), std::string::npos) << listedElsewhere.out;
  EXPECT_NE(listedElsewhere.out.find("products: 30"), std::string::npos) << listedElsewhere.out;

  // Undo the second update: CADNCM and the products as the first left them.
  ASSERT_EQ(RunCli(folder, {"update", "--database", db.string(), demoTable}).exitCode, 0);
  const CliRun restored =
      RunCli(folder, {"restore", "--database", db.string(), "--backup-dir", backupDir.string()});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_NE(restored.out.find("Restaura\xC3\xA7\xC3\xA3o Encerrada !!"), std::string::npos);
  EXPECT_NE(restored.err.find("Restored from " + backupDir.string() + "/"), std::string::npos) << restored.err;
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADNCM.DB").string()}).out, ncmAfterFirst.out);
  EXPECT_EQ(RunCli(folder, {"dump", (db / "CADPRO.DB").string()}).out, productsAfterFirst.out);

  const CliRun none = RunCli(folder, {"restore", "--database", (folder.Path() / "other").string()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("No undo backup of "), std::string::npos) << none.err;
}

TEST_F(CliUpdateTest, NamesOutsideWindows1252AreShownAsTyped) {
  const CliRun run = RunCli(folder, {"update", "--database", (folder.Path() / "db").string(),
                                     "tabela-\xE6\x97\xA5.csv"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "The file name cannot be written in Windows-1252: tabela-\xE6\x97\xA5.csv.\n");
}

}  // namespace
}  // namespace update
