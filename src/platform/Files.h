// File helpers that return Result instead of throwing: whole-file reads, atomic writes
// (temporary file in the same folder, fsync, rename, fsync of the folder, so that a crash leaves
// either the old file or the new one, never a torn one), directory creation with a mode.
// No thread affinity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace kv::platform {

Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path);
Result<std::string> readTextFile(const std::filesystem::path& path);

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           unsigned mode = 0644);
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                           unsigned mode = 0644);

// Creates the directory and its parents; new directories get `mode`.
Status makeDirectories(const std::filesystem::path& path, unsigned mode = 0755);

}  // namespace kv::platform
