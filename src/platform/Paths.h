// Paths: where the application keeps its files (the platform's documents, caches and Library
// directories, and the configuration folder).
//
// By default they follow the XDG base directories:
//   documents  $XDG_DATA_HOME/kelvora/Documents     (the store KVR.sqlite lives here)
//   library    $XDG_DATA_HOME/kelvora/Library       (user defaults, logs, keychain, viewer files)
//   caches     $XDG_CACHE_HOME/kelvora
//   config     $XDG_CONFIG_HOME/kelvora             (config.json)
//   pictures   the user's pictures folder: XDG_PICTURES_DIR (environment or user-dirs.dirs),
//              else $HOME/Pictures (copies of new panoramas when automatic storage is on)
// With a home override (`--home DIR` or KELVORA_HOME) everything lives under DIR:
//   DIR/Documents, DIR/Library, DIR/Caches, DIR/config, DIR/Pictures.
// A value type; directories are created by ensureCreated(), not by construction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace kv::platform {

struct Paths {
  std::filesystem::path documents;
  std::filesystem::path library;
  std::filesystem::path caches;
  std::filesystem::path config;
  std::filesystem::path pictures;  // not created by ensureCreated(): only when a copy is saved

  // `home` wins over KELVORA_HOME, which wins over the XDG variables and $HOME.
  static Paths resolve(const std::optional<std::filesystem::path>& home = std::nullopt);
  static Paths underHome(const std::filesystem::path& home);

  // Creates the four directories (0700: they hold the user's photos and credentials).
  Status ensureCreated() const;
};

}  // namespace kv::platform
