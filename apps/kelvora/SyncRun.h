// The background work of the application run in the foreground (`kelvora sync`, `kelvora
// publish --wait`): the publishing, unpublishing and deleting queues (SyncManager), the status
// poll of panoramas the service is still processing, and the push channel. Main thread.
#pragma once

#include <string>

#include "Cli.h"

namespace kv::cli {

struct SyncOptions {
  bool untilIdle = false;     // stop once nothing is queued or processing
  double timeoutSeconds = 0;  // 0: none
  bool printSummary = true;   // the gallery's states at the end (text or --json)
};

// Runs until idle (with untilIdle), interrupted (SIGINT, SIGTERM: exit 0) or timed out (1).
int runBackgroundWork(Context& ctx, const SyncOptions& options);

}  // namespace kv::cli
