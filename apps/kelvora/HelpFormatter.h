// HelpFormatter: the help text of `kelvora` as a user reads it: an option's value is shown as a
// plain word (N, NUMBER, TEXT) or its set of allowed words ({on,off}), never the parser's type
// and range tags; ranges and defaults are said in each option's own description. Lives on the
// main thread; owned by the CLI11 application it is given to.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kv::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* opt) const override;
  // A positional argument is named by its value word ("ID", "CAPTURE_DIR") when it has one.
  std::string make_option_name(const CLI::Option* opt, bool isPositional) const override;
  // Commands by task, in the order a user meets them (the groups of Cli.h), not the order in
  // which the commands registered.
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
};

// The word shown for an option's value, from the parser's type name ("INT:INT in [1 - 360]"
// gives "N"; "TEXT:{a,b}" gives "{a,b}").
std::string valueWord(const std::string& typeName);

}  // namespace kv::cli
