// kelvora: the command-line front end of the application. See Cli.h for how commands plug in.
#include <cstdlib>
#include <iostream>

#include "Cli.h"
#include "platform/Log.h"

int main(int argc, char** argv) {
  kv::cli::Context ctx;
  CLI::App app{"Kelvora: 360-degree panoramas: capture, stitch, keep, publish", "kelvora"};
  app.set_help_all_flag("--help-all", "Show the help of every command");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--home", ctx.home,
                 "Root of all the application's files (default: XDG directories; also "
                 "KELVORA_HOME)");
  app.add_flag("--json", ctx.json, "Machine-readable output on standard output");
  app.add_flag("-v,--verbose", ctx.verbose, "More log lines on standard error (repeatable)");

  kv::cli::addRegisteredCommands(app, ctx);

  app.parse_complete_callback([&ctx] {
    // Standard error carries the one failure line of a command; log lines go to the log file,
    // and to standard error only with -v (INFO and up) or -vv (everything).
    auto& err = kv::platform::Logging::stderrSink();
    err.setThreshold(ctx.verbose == 0 ? kv::platform::LogSeverity::kFatal
                                      : kv::platform::LogSeverity::kInfo);
    if (ctx.verbose > 1) kv::platform::Logging::setVerboseLevel(ctx.verbose - 1);
    std::optional<std::filesystem::path> home;
    if (!ctx.home.empty()) home = ctx.home;
    ctx.paths = kv::platform::Paths::resolve(home);
    auto config = kv::platform::Config::load(ctx.paths.config / "config.json");
    if (!config) std::exit(kv::cli::fail("configuration: " + config.error().message));
    ctx.config = std::move(*config);
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Usage errors exit 2; --help exits 0.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return ctx.exitCode;
}
