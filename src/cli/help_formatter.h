#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace cli {

// CLI11's help, each option's kind of value in the operator's words: the type's label alone,
// never the English names of its checks (":FILE", ":NONNEGATIVE"), none for a positional, whose
// name says it, and what the option cannot go with, or needs, in brackets after it.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override;
};

// A whole number from 0 to `most`, refused in the operator's words (no 300-digit bound).
CLI::Validator WholeNumberUpTo(long long most);

// A language --language knows (LanguageNamed), refused in the operator's words.
CLI::Validator LanguageNamedCheck();

// A file that exists, refused in the operator's words.
CLI::Validator ExistingFileNamed();

}  // namespace cli
