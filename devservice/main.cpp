// kelvora-devservice --data DIR [--port N] [--host ADDRESS]: runs the stand-in Kelvora service
// until interrupted. Prints its base address on the first line of standard output and the CA
// file that clients must trust on the second, e.g.
//   https://127.0.0.1:8443/
//   /path/to/DIR/tls/ca.pem
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "DevService.h"
#include "platform/Log.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string data;
  int port = 8443;
  std::string host = "127.0.0.1";
  int verbose = 0;
  CLI::App app{"The stand-in Kelvora service (HTTPS on loopback)", "kelvora-devservice"};
  app.add_option("--data", data, "Data directory (created when missing)")->required();
  app.add_option("--port", port, "Port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--host", host, "Address to listen on");
  app.add_flag("-v,--verbose", verbose, "Log requests and processing");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  if (verbose) kv::platform::Logging::stderrSink().setThreshold(kv::platform::LogSeverity::kInfo);

  kv::devservice::DevServiceOptions options;
  options.dataDir = data;
  options.port = port;
  options.host = host;
  auto service = kv::devservice::DevService::start(options);
  if (!service) {
    std::cerr << "kelvora-devservice: " << service.error().message << "\n";
    return 1;
  }
  std::cout << (*service)->baseUrl() << "\n" << (*service)->caFile().string() << std::endl;

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  sigset_t none;
  sigemptyset(&none);
  while (!gStop) sigsuspend(&none);
  (*service)->stop();
  return 0;
}
