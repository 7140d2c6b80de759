/*
 * Registers the subcommands, lets the parser run the chosen one through its callback, and turns
 * the outcome into an exit code. Exactly one subcommand is required.
 */
#include <CLI/CLI.hpp>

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
  app.footer(
      "Exit codes: 0 done; 1 failed (the message says why; an update that fails before its first "
      "change has changed nothing); 2 wrong usage; 130 or 143 an update stopped by Ctrl+C or "
      "SIGTERM (between two products, every product logged \"OK\" written).");
  // RuntimeError derives from ParseError, so it must be caught first or a command's own exit code
  // would be lost.
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a command's own failure, already reported
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);  // prints the help, the version or what was wrong
    // Help and version exit with 0; the library's various error codes all become 2.
    return code == 0 ? 0 : 2;
  }
  return 0;
}
