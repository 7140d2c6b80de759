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

}  // namespace
}  // namespace update
