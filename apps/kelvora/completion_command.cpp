// `kelvora completion bash`: prints the bash completion script, made from the commands and
// options this program has, so it never lags behind them. The build writes it next to the
// program (kelvora.bash) and `make install` installs it.
#include <iostream>
#include <sstream>

#include "Cli.h"

namespace {

// Words offered after `path` (the command words so far, space-separated): subcommands and
// options.
void collect(const CLI::App& at, const std::string& path, std::ostringstream& cases) {
  // Writes one bash case arm per command path. Each arm lists that command's subcommands and each
  // long (--name) and short (-n) option, then recurses with the path extended by each subcommand
  // name, e.g. "", "explore", "explore search".
  std::string words;
  for (const CLI::App* sub : at.get_subcommands({})) words += sub->get_name() + " ";
  for (const CLI::Option* opt : at.get_options({})) {
    for (const auto& name : opt->get_lnames()) words += "--" + name + " ";
    for (const auto& name : opt->get_snames()) words += "-" + name + " ";
  }
  // The path is the case label, so the root's arm matches the empty string.
  cases << "    \"" << path << "\") words=\"" << words << "\" ;;\n";
  for (const CLI::App* sub : at.get_subcommands({})) {
    collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), cases);
  }
}

std::string bashScript(const CLI::App& root) {
  std::ostringstream cases;
  collect(root, "", cases);
  std::ostringstream out;
  // At completion time the script walks the words typed so far. It skips options and the word
  // after --home, and extends the path only with words that have their own arm, so arguments do
  // not break the lookup. After the listed file-taking options, or after import, files are offered
  // instead of words.
  out << "# bash completion for kelvora (made by `kelvora completion bash`)\n"
         "_kelvora() {\n"
         "  local cur path word i words\n"
         "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "  path=\"\"\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=\"${COMP_WORDS[i]}\"\n"
         "    case \"$word\" in\n"
         "      --home) ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) if [[ -n \"$(_kelvora_words \"${path:+$path }$word\")\" ]]; then\n"
         "           path=\"${path:+$path }$word\"\n"
         "         fi ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"${COMP_WORDS[COMP_CWORD-1]}\" in\n"
         "    --home|-o|--output|--scene|--replay|--report|--write-default-scene|import)\n"
         "      COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  words=\"$(_kelvora_words \"$path\")\"\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "_kelvora_words() {\n"
         "  local words=\"\"\n"
         "  case \"$1\" in\n"
      << cases.str()
      << "  esac\n"
         "  echo \"$words\"\n"
         "}\n"
         "complete -F _kelvora kelvora\n";
  return out.str();
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("completion", "Print the shell completion script: completion "
                                               "bash");
  cmd->group(kv::cli::kGroupApplication);
  // Static because CLI11 writes into it at parse time, after add has returned; IsMember accepts
  // only bash.
  static std::string shell;
  cmd->add_option("shell", shell, "The shell")
      ->required()
      ->check(CLI::IsMember({"bash"}))
      ->option_text("bash");
  // app is the whole command tree, so the script reflects every command registered when the
  // callback runs.
  cmd->callback([&ctx, &app] {
    std::cout << bashScript(app);
    ctx.exitCode = 0;
  });
}

}  // namespace

KV_REGISTER_COMMAND(completion, add);
