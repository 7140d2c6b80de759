#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/backup_commands.h"
#include "cli/check_command.h"
#include "cli/console_lists.h"
#include "cli/demo_command.h"
#include "cli/dump_command.h"
#include "cli/info_command.h"
#include "cli/ncm_command.h"
#include "cli/operator_language.h"
#include "cli/update_command.h"
#include "platform/program_version.h"

int main(int argc, char** argv) {
  // Written to a file or a pipe, the log of a large update is a hundred thousand lines: it goes in
  // pieces of 64 KiB rather than the C library's 4 KiB. A terminal keeps its line by line.
  // The buffer is given: without one the C library keeps its own size.
  static char outBuffer[std::size_t{1} << 16];
  if (!cli::IsTerminal(stdout)) std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  CLI::App app{cli::HelpText(messages::Id::HelpProgram)};
  cli::WordHelp(app);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pelmarin-cli ") + platform::kProgramVersion,
                       cli::HelpText(messages::Id::HelpVersionFlag));
  cli::AddUpdateCommand(app);
  cli::AddBackupCommands(app);
  cli::AddDemoCommand(app);
  cli::AddInfoCommand(app);
  cli::AddDumpCommand(app);
  cli::AddCheckCommand(app);
  cli::AddNcmCommand(app);
  for (CLI::App* command : app.get_subcommands({})) {
    command->group(cli::HelpText(messages::Id::HelpGroupSubcommands));
    // A subcommand makes its help flag before it takes over the group of the options.
    if (CLI::Option* help = command->get_help_ptr())
      help->group(cli::HelpText(messages::Id::HelpGroupOptions));
  }
  app.footer(cli::HelpText(messages::Id::HelpFooter));
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a command's own failure, already reported
  } catch (const CLI::ParseError& e) {
    const bool help = e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    if (help || !cli::OperatorReadsPortuguese()) {
      const int code = app.exit(e);  // prints the help, the version or what was wrong
      return code == 0 ? 0 : 2;
    }
    // CLI11 says what was wrong in English only: the kind of mistake, in Portuguese.
    const messages::Id kind =
        dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ? messages::Id::CliMissingArgument
        : dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ? messages::Id::CliUnknownArgument
                                                               : messages::Id::CliWrongUsage;
    std::fprintf(stderr, "%s\n", cli::HelpText(kind).c_str());
    return 2;
  }
  return 0;
}
