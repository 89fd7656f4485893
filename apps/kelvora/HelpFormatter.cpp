/*
 * Formats the help of kelvora from CLI11's option and subcommand data: values appear as plain
 * words, positionals by their option text, and commands grouped by task.
 */
#include "HelpFormatter.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "Cli.h"

namespace kv::cli {

// A braced set is taken whole first; otherwise the part before ':' picks the word, so "INT:INT in
// [1 - 360]" gives "N" and an empty name gives "VALUE".
std::string valueWord(const std::string& typeName) {
  const auto open = typeName.find('{');
  const auto close = typeName.find('}', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    return typeName.substr(open, close - open + 1);
  }
  const std::string base = typeName.substr(0, typeName.find(':'));
  if (base == "INT" || base == "UINT") return "N";
  if (base == "FLOAT") return "NUMBER";
  if (base.empty()) return "VALUE";
  return base;
}

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool isPositional) const {
  if (isPositional && !opt->get_option_text().empty()) return opt->get_option_text();
  return CLI::Formatter::make_option_name(opt, isPositional);
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  if (opt->get_positional()) return "";
  if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
  // An option that expects no value, or whose type has size 0, is a flag and shows no value word.
  if (opt->get_expected_max() == 0 || opt->get_type_size_max() == 0) return "";  // a flag
  return " " + valueWord(opt->get_type_name());
}

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
  // The known groups come first, in this order; groups met only on subcommands follow in the order
  // the subcommands are listed.
  std::vector<std::string> groups = {kGroupCapture,   kGroupGallery, kGroupPublishing,
                                     kGroupAccount,   kGroupRemote,  kGroupApplication};
  const std::vector<const CLI::App*> subs = app->get_subcommands({});
  for (const CLI::App* sub : subs) {
    const std::string& g = sub->get_group();
    if (!g.empty() && std::find(groups.begin(), groups.end(), g) == groups.end()) {
      groups.push_back(g);
    }
  }
  std::ostringstream out;
  for (const std::string& group : groups) {
    bool headed = false;
    for (const CLI::App* sub : subs) {
      // Unnamed subcommands are skipped, and so are those with an empty group, since no empty
      // group is ever added; a heading is written only once its group has a member.
      if (sub->get_name().empty() || sub->get_group() != group) continue;
      if (!headed) out << "\n" << group << ":\n";
      headed = true;
      if (mode != CLI::AppFormatMode::All) {
        out << make_subcommand(sub);
      } else {
        // In All mode each command's full help is nested instead of its one-line entry.
        out << sub->help(sub->get_name(), CLI::AppFormatMode::Sub) << "\n";
      }
    }
  }
  return out.str();
}

}  // namespace kv::cli
