// The `kelvora` command line: one executable with subcommands (CLI11). Each subcommand lives in
// its own file in this folder and registers itself with KV_REGISTER_COMMAND; main.cpp parses the
// global options, then runs the chosen command's handler.
//
//   // gallery_command.cpp
//   namespace {
//   void add(CLI::App& app, kv::cli::Context& ctx) {
//     auto* cmd = app.add_subcommand("gallery", "The local gallery");
//     cmd->group(kv::cli::kGroupGallery);
//     ...
//     cmd->callback([&ctx] { ctx.exitCode = runGalleryList(ctx); });
//   }
//   }  // namespace
//   KV_REGISTER_COMMAND(gallery, add);
//
// Conventions (see README and docs/json.md): exit 0 on success, 1 on failure with one clear line
// on standard error (cli::fail), 2 on bad usage; --json prints one JSON document on standard
// output, also for a failure ({"error": {"code", "message"}}); progress lines go to standard
// error only when it is a terminal. Lives on the main thread.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Config.h"
#include "platform/Paths.h"

namespace kv::cli {

// The task groups of `kelvora --help`, in the order they are shown.
inline constexpr char kGroupCapture[] = "Shoot and stitch";
inline constexpr char kGroupGallery[] = "The local gallery";
inline constexpr char kGroupPublishing[] = "Publishing";
inline constexpr char kGroupAccount[] = "Account";
inline constexpr char kGroupRemote[] = "Published panoramas";
inline constexpr char kGroupApplication[] = "Application";

// Stable codes of the error document (docs/json.md).
inline constexpr char kErrorUsage[] = "usage";
inline constexpr char kErrorNotFound[] = "notFound";
inline constexpr char kErrorInvalidState[] = "invalidState";
inline constexpr char kErrorNotSignedIn[] = "notSignedIn";
inline constexpr char kErrorService[] = "serviceError";
inline constexpr char kErrorUnreachable[] = "serviceUnreachable";
inline constexpr char kErrorConfig[] = "configuration";
inline constexpr char kErrorFile[] = "file";
inline constexpr char kErrorCapture[] = "capture";
inline constexpr char kErrorTimeout[] = "timeout";
inline constexpr char kErrorFailed[] = "failed";

struct Context {
  // Global options.
  std::string home;  // --home DIR (or KELVORA_HOME)
  bool json = false; // --json
  int verbose = 0;   // -v (repeatable)

  // Filled in after parsing, before any command handler runs.
  platform::Paths paths;
  platform::Config config;

  int exitCode = 0;
};

using Registrar = std::function<void(CLI::App&, Context&)>;

// Called by the static registrars; returns true so it can initialise a static.
bool registerCommand(const char* name, Registrar registrar);
void addRegisteredCommands(CLI::App& app, Context& ctx);

// With --json, failures also print the error document on standard output (set by main).
void setJsonErrors(bool json);
// Prints "kelvora: <message>" on standard error (and the error document with --json) and
// returns 1 (the failure exit code). `code` is one of the kError* names.
int fail(const std::string& message, const char* code = kErrorFailed);
// The same for bad usage found after parsing: exit code 2.
int usageError(const std::string& message);
// Writes an output file the user named (atomically); on failure the one line says which file and
// why, without the work file's name.
int writeOutputFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
// Prints a JSON value on standard output (pretty, one document).
void printJson(const nlohmann::json& value);
// True when standard error is a terminal (progress lines are shown only then).
bool stderrIsTerminal();
// Rewrites the progress line on standard error ("\r...") when it is a terminal; a final call
// with done=true ends the line.
void progressLine(const std::string& text, bool done = false);

}  // namespace kv::cli

#define KV_REGISTER_COMMAND(name, fn) \
  static const bool kv_cli_registered_##name = ::kv::cli::registerCommand(#name, fn)
