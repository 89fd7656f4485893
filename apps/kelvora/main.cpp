// kelvora: the command-line front end of the application. See Cli.h for how commands plug in.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "Cli.h"
#include "HelpFormatter.h"
#include "app/AppVersion.h"
#include "platform/Log.h"

namespace {

// Log lines on standard error for -v and -vv: severity and message, without the source file.
// (Fatal records are printed by the standard-error sink.)
class UserLogSink : public kv::platform::LogSink {
 public:
  void write(const kv::platform::LogRecord& r) override {
    if (r.severity >= kv::platform::LogSeverity::kFatal) return;
    std::fprintf(stderr, "%c %s\n", kv::platform::severityName(r.severity)[0], r.message.c_str());
  }
};

std::string commandList(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

std::string commandPath(const CLI::App* at) {
  std::string path;
  for (; at; at = at->get_parent()) path = at->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

// Walks the command words of `argv` before CLI11 sees them, so that an unknown or missing
// command is named as such (with the commands there are) rather than reported as a missing
// subcommand. Returns the exit code when the walk already decided (help, a bad command).
std::optional<int> checkCommandWords(CLI::App& app, int argc, char** argv) {
  CLI::App* at = &app;
  bool commandSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() > 1 && word[0] == '-') {
      if (word == "--help" || word == "-h" || word == "--help-all" || word == "--version") {
        return std::nullopt;
      }
      const auto eq = word.find('=');
      const CLI::Option* opt = at->get_option_no_throw(word.substr(0, eq));
      if (!opt) opt = app.get_option_no_throw(word.substr(0, eq));
      const bool takesValue = opt && opt->get_expected_max() != 0 && opt->get_type_size_max() != 0;
      if (takesValue && eq == std::string::npos) ++i;  // its value
      continue;
    }
    if (at->get_subcommands({}).empty()) return std::nullopt;  // the command's own arguments
    if (at == &app && word == "help") {
      // `kelvora help [COMMAND...]`: the help of that command.
      CLI::App* topic = &app;
      for (int j = i + 1; j < argc; ++j) {
        CLI::App* sub = nullptr;
        try {
          sub = topic->get_subcommand(argv[j]);
        } catch (const CLI::OptionNotFound&) {
        }
        if (!sub) {
          return kv::cli::usageError("no command '" + std::string(argv[j]) + "' in '" +
                                     commandPath(topic) + "' (commands: " +
                                     commandList(*topic) + ")");
        }
        topic = sub;
      }
      std::cout << topic->help();
      return 0;
    }
    CLI::App* sub = nullptr;
    try {
      sub = at->get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
    }
    if (!sub) {
      return kv::cli::usageError("unknown command '" + commandPath(at) + " " + word +
                                 "'; the commands are: " + commandList(*at) + " (see `" +
                                 commandPath(at) + " --help`)");
    }
    at = sub;
    commandSeen = true;
  }
  if (!at->get_subcommands({}).empty() && at->get_require_subcommand_min() > 0) {
    if (!commandSeen) {
      std::cerr << app.help();
      return 2;
    }
    return kv::cli::usageError("'" + commandPath(at) + "' needs a command: " + commandList(*at) +
                               " (see `" + commandPath(at) + " --help`)");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  kv::cli::Context ctx;
  CLI::App app{"Kelvora: 360-degree panoramas: capture, stitch, keep, publish", "kelvora"};
  app.formatter(std::make_shared<kv::cli::HelpFormatter>());
  app.set_help_all_flag("--help-all", "Show the help of every command");
  app.set_version_flag("--version", std::string("kelvora ") + kv::app::kApplicationVersion,
                       "Print the version and exit");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--home", ctx.home,
                 "Root of all the application's files (default: XDG directories; also "
                 "KELVORA_HOME)")
      ->option_text("DIR");
  app.add_flag("--json", ctx.json, "Machine-readable output on standard output (docs/json.md)");
  app.add_flag("-v,--verbose", ctx.verbose,
               "More log lines on standard error (repeatable: -vv adds details, -vvv source "
               "locations)");
  app.footer(
      "Run `kelvora COMMAND --help` for a command's options, `kelvora --help-all` for all.\n"
      "Exit status: 0 success, 1 failure, 2 bad usage.");

  kv::cli::addRegisteredCommands(app, ctx);

  // --json decides the error output before any command runs (also for usage errors).
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    if (std::string(argv[i]) == "--json") kv::cli::setJsonErrors(true);
  }
  if (auto decided = checkCommandWords(app, argc, argv)) return *decided;

  app.parse_complete_callback([&ctx] {
    // Standard error carries the one failure line of a command; log lines go to the log file,
    // and to standard error only with -v (INFO and up) or -vv (everything).
    // A user reads the lines: no source locations, unless asked for with -vvv.
    auto& err = kv::platform::Logging::stderrSink();
    const bool developer = ctx.verbose > 2;
    err.setThreshold(developer ? kv::platform::LogSeverity::kVerbose
                               : kv::platform::LogSeverity::kFatal);
    static std::shared_ptr<void> userSink;
    if (ctx.verbose > 0 && !developer) {
      userSink = kv::platform::Logging::addSink(std::make_shared<UserLogSink>());
    }
    if (ctx.verbose > 1) kv::platform::Logging::setVerboseLevel(ctx.verbose - 1);
    std::optional<std::filesystem::path> home;
    if (!ctx.home.empty()) home = ctx.home;
    ctx.paths = kv::platform::Paths::resolve(home);
    auto config = kv::platform::Config::load(ctx.paths.config / "config.json");
    if (!config) {
      std::exit(kv::cli::fail("configuration: " + config.error().message, kv::cli::kErrorConfig));
    }
    ctx.config = std::move(*config);
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    // Usage errors exit 2, with the command's name and a pointer to its help.
    return kv::cli::usageError(std::string(e.what()) + " (see `kelvora --help`)");
  }
  return ctx.exitCode;
}
