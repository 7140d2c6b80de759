#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "cli/backup_commands.h"
#include "cli/check_command.h"
#include "cli/demo_command.h"
#include "cli/dump_command.h"
#include "cli/info_command.h"
#include "cli/update_command.h"
#include "platform/program_version.h"

int main(int argc, char** argv) {
  CLI::App app{"Pelmarin: IBPT tax-rate update for Vistrano databases"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pelmarin-cli ") + platform::kProgramVersion);
  cli::AddUpdateCommand(app);
  cli::AddBackupCommands(app);
  cli::AddDemoCommand(app);
  cli::AddInfoCommand(app);
  cli::AddDumpCommand(app);
  cli::AddCheckCommand(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
