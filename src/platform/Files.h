// File helpers that return Result instead of throwing: whole-file reads, atomic writes
// (temporary file in the same folder, fsync, rename, fsync of the folder, so that a crash leaves
// either the old file or the new one, never a torn one), directory creation with a mode.
//
// Reads only take regular files (a FIFO or a device is refused, never read without end) up to a
// size limit. Writes go through a symbolic link to its target, and never replace anything that
// is not a regular file (a device node, a directory). No thread affinity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace kv::platform {

// 1 GiB: more than any file this application writes or reads (photos, panoramas, records).
inline constexpr std::uint64_t kDefaultMaxReadBytes = std::uint64_t{1} << 30;

// The whole file; an error when it is not a regular file or holds more than `maxBytes`.
Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path,
                                           std::uint64_t maxBytes = kDefaultMaxReadBytes);
Result<std::string> readTextFile(const std::filesystem::path& path,
                                 std::uint64_t maxBytes = kDefaultMaxReadBytes);

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           unsigned mode = 0644);
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                           unsigned mode = 0644);

// Writes a new file atomically under the first free name of "STEM.EXT", "STEM-2.EXT",
// "STEM-3.EXT", ... in `dir`: an existing file is never replaced, even by a concurrent writer.
// Returns the path written.
Result<std::filesystem::path> writeNewFileAtomically(const std::filesystem::path& dir,
                                                     std::string_view stem, std::string_view ext,
                                                     std::span<const std::uint8_t> bytes,
                                                     unsigned mode = 0644);

// Removes the temporary files that writeFileAtomically leaves behind when the process is killed
// in the middle of a write (".NAME.tmpN" in `dir`), when older than `minAgeSeconds` (a younger
// one may belong to a write still running). Returns how many were removed.
int removeStaleTemporaryFiles(const std::filesystem::path& dir, long minAgeSeconds = 3600);

// Appends `text` with one write (lines from several threads do not interleave); a new file is
// made with `mode` (owner only: logs may hold addresses and names).
Status appendToFile(const std::filesystem::path& path, std::string_view text,
                    unsigned mode = 0600);

// Makes sure `path` exists and is readable and writable by its owner only: made empty with mode
// 0600 when missing, its permissions narrowed when it exists (a database holding people's data
// that would otherwise be made 0644 and depend on its folder's mode).
Status makePrivateFile(const std::filesystem::path& path);

// Creates the directory and its parents; new directories get `mode`.
Status makeDirectories(const std::filesystem::path& path, unsigned mode = 0755);

}  // namespace kv::platform
