// The `kelvora` command line: one executable with subcommands (CLI11). Each subcommand lives in
// its own file in this folder and registers itself with KV_REGISTER_COMMAND; main.cpp parses the
// global options, then runs the chosen command's handler.
//
//   // gallery_command.cpp
//   namespace {
//   void add(CLI::App& app, kv::cli::Context& ctx) {
//     auto* cmd = app.add_subcommand("gallery", "The local gallery");
//     ...
//     cmd->callback([&ctx] { ctx.exitCode = runGalleryList(ctx); });
//   }
//   }  // namespace
//   KV_REGISTER_COMMAND(gallery, add);
//
// Conventions (see README): exit 0 on success, 1 on failure with one clear line on standard
// error (cli::fail), 2 on bad usage; --json prints one JSON object or array on standard output;
// progress lines go to standard error only when it is a terminal.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Config.h"
#include "platform/Paths.h"

namespace kv::cli {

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

// Prints "kelvora: <message>" on standard error and returns 1 (the failure exit code).
int fail(const std::string& message);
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
