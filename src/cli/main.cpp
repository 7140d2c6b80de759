#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/backup_commands.h"
#include "cli/check_command.h"
#include "cli/console_lists.h"
#include "cli/demo_command.h"
#include "cli/dump_command.h"
#include "cli/help_formatter.h"
#include "cli/info_command.h"
#include "cli/ncm_command.h"
#include "cli/operator_language.h"
#include "cli/update_command.h"
#include "cli/usage_errors.h"
#include "platform/program_arguments.h"
#include "platform/program_version.h"

int main(int argc, char** systemArgv) {
  // Every word as UTF-8, as every command reads it, with each character of a file name given.
  std::vector<std::string> words = platform::ProgramArguments(argc, systemArgv);
  std::vector<char*> wordPointers;
  for (std::string& word : words) wordPointers.push_back(word.data());
  wordPointers.push_back(nullptr);
  char** argv = wordPointers.data();
  // Written to a file or a pipe, the log of a large update is a hundred thousand lines: it goes in
  // pieces of 64 KiB rather than the C library's 4 KiB. A terminal keeps its line by line.
  // The buffer is given: without one the C library keeps its own size.
  static char outBuffer[std::size_t{1} << 16];
  if (!cli::IsTerminal(stdout)) std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  // Every help text is worded as the commands are made, before CLI11 reads the arguments.
  cli::SetOperatorLanguage(cli::LanguageOfArguments(argc, argv));
  CLI::App app{cli::HelpText(messages::Id::HelpProgram)};
  cli::WordHelp(app);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pelmarin-cli ") + platform::kProgramVersion,
                       cli::HelpText(messages::Id::HelpVersionFlag));
  std::string language;
  app.add_option("--language", language, cli::HelpText(messages::Id::HelpLanguage))
      ->check(cli::LanguageNamedCheck())
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("pt|en");  // the values themselves, in every language
  // Given after the command too ("pelmarin-cli update --language pt ...").
  app.fallthrough();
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
  if (const auto unknown = cli::UnknownCommandText(app, argc, argv)) {
    std::fprintf(stderr, "%s\n%s\n", unknown->c_str(),
                 cli::OperatorTextUtf8(messages::Id::CliSeeHelp, {{"help", "--help"}}).c_str());
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a command's own failure, already reported
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // the help or the version
    }
    std::fprintf(stderr, "%s\n", cli::UsageErrorText(app, e, argc, argv).c_str());
    return 2;
  }
  return 0;
}
