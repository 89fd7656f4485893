// `kelvora sync [--until-idle] [--timeout S]`: runs the application in the foreground with its
// background work (SyncRun.h). One line per state change on standard error, and a progress bar
// per upload on a terminal. Without --until-idle it runs until interrupted (Ctrl-C); with it, it
// ends once nothing is queued and no panorama is still being processed. Exit 1 on time-out (with
// the last failure, e.g. that the service cannot be reached) or when nobody is signed in while
// work waits.
#include "Cli.h"
#include "SyncRun.h"

namespace {

void add(CLI::App& app, kv::cli::Context& ctx) {
  static kv::cli::SyncOptions opt;
  auto* cmd = app.add_subcommand(
      "sync", "Run the background work: uploads, unpublishing, deleting, status, push");
  cmd->group(kv::cli::kGroupPublishing);
  cmd->add_flag("--until-idle", opt.untilIdle,
                "Stop once nothing is queued and the service has processed every upload "
                "(default: run until interrupted)");
  cmd->add_option("--timeout", opt.timeoutSeconds, "Give up after this many seconds (exit 1)")
      ->check(CLI::PositiveNumber)
      ->option_text("SECONDS");
  cmd->callback([&ctx] { ctx.exitCode = kv::cli::runBackgroundWork(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(sync, add);
