/*
 * Holds the command registry, which static registrars fill before main runs and which
 * addRegisteredCommands later turns into subcommands, and the output helpers every command shares.
 * One module flag, set by setJsonErrors, decides whether fail and usageError also print the JSON
 * error document.
 */
#include "Cli.h"

#include "platform/Files.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

namespace kv::cli {
namespace {
// Built on first use and never destroyed, so registrars running during other files' static
// initialisation, and code running at exit, always find it.
std::map<std::string, Registrar>& registry() {
  static auto* r = new std::map<std::string, Registrar>();
  return *r;
}
bool gJsonErrors = false;
}  // namespace

bool registerCommand(const char* name, Registrar registrar) {
  registry()[name] = std::move(registrar);
  return true;
}

void addRegisteredCommands(CLI::App& app, Context& ctx) {
  // The map iterates in name order, so subcommands are added alphabetically whatever order the
  // registrars ran in.
  for (auto& [name, add] : registry()) add(app, ctx);
}

void setJsonErrors(bool json) { gJsonErrors = json; }

int fail(const std::string& message, const char* code) {
  std::fprintf(stderr, "kelvora: %s\n", message.c_str());
  if (gJsonErrors) printJson({{"error", {{"code", code}, {"message", message}}}});
  return 1;
}

int usageError(const std::string& message) {
  fail(message, kErrorUsage);
  return 2;
}

int writeOutputFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  Status written = platform::writeFileAtomically(file, bytes);
  if (written) return 0;
  const int err = written.error().code;
  return fail("cannot write " + file.string() + ": " +
                  (err > 0 ? std::string(std::strerror(err)) : written.error().message),
              kErrorFile);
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
