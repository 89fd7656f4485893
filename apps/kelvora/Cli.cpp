#include "Cli.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>

namespace kv::cli {
namespace {
std::map<std::string, Registrar>& registry() {
  static auto* r = new std::map<std::string, Registrar>();
  return *r;
}
}  // namespace

bool registerCommand(const char* name, Registrar registrar) {
  registry()[name] = std::move(registrar);
  return true;
}

void addRegisteredCommands(CLI::App& app, Context& ctx) {
  for (auto& [name, add] : registry()) add(app, ctx);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "kelvora: %s\n", message.c_str());
  return 1;
}

void printJson(const nlohmann::json& value) {
  std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void progressLine(const std::string& text, bool done) {
  if (!stderrIsTerminal()) return;
  std::fprintf(stderr, "\r\033[K%s%s", text.c_str(), done ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace kv::cli
