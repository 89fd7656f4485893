/*
 * Implements whole-file reads and atomic writes on POSIX calls, returning Error values built from
 * errno. Atomic writes first resolve symbolic links to the file actually replaced
 * (replaceableTarget). Next a complete, synced temporary file is made beside it (writeTemporary).
 * That file is then published by rename, or by link for a new name, and finally the folder is
 * synced.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace kv::platform {
namespace fs = std::filesystem;
namespace {

Error errnoError(const std::string& what, const fs::path& path) {
  // errno is read first because building the message could change it. ENOENT alone maps to
  // kNotFound.
  const int e = errno;
  return Error(what + " " + path.string() + ": " + std::strerror(e), e,
               e == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIO);
}

// Closes the descriptor on every return path of the functions below.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error tooLarge(const fs::path& path, std::uint64_t maxBytes) {
  return Error(path.string() + " is larger than " + std::to_string(maxBytes) + " bytes", EFBIG,
               ErrorKind::kInvalidArgument);
}

// Syncing the folder makes a rename or link that was just done durable. If the folder cannot be
// opened, it is silently skipped.
void syncDirectory(const fs::path& dir) {
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
}

// What a write to `path` replaces: the path itself, or the end of its chain of symbolic links
// (a link is written through, not replaced). Anything there that is not a regular file is
// refused: a rename would put a regular file in place of a device node or a socket.
Result<fs::path> replaceableTarget(const fs::path& path) {
  fs::path target = path;
  // A chain longer than 40 links ends with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      // A missing end of the chain is returned as the target, so a dangling link gets its target
      // file created.
      if (errno == ENOENT) return target;
      return errnoError("cannot stat", target);
    }
    if (S_ISREG(st.st_mode)) return target;
    if (!S_ISLNK(st.st_mode)) {
      return Error(target.string() + " is not a regular file; it is not replaced", EINVAL,
                   ErrorKind::kInvalidArgument);
    }
    std::error_code ec;
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) return Error("cannot read link " + target.string() + ": " + ec.message(), ec.value());
    // A relative link is resolved from the link's own folder: dir/l.jpg pointing at t.jpg gives
    // dir/t.jpg.
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return Error(path.string() + ": too many levels of symbolic links", ELOOP);
}

// A complete, synced copy of `bytes` in a new temporary file ".NAME.tmpN" in `dir`.
Result<fs::path> writeTemporary(const fs::path& dir, const std::string& name,
                                std::span<const std::uint8_t> bytes, unsigned mode) {
  std::random_device rd;
  // A random suffix, opened with O_EXCL, so an existing file of that name makes the call fail
  // rather than being overwritten.
  const fs::path tmp = dir / ("." + name + ".tmp" + std::to_string(rd()));
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
  if (f.fd < 0) return errnoError("cannot create", tmp);
  ::fchmod(f.fd, mode);  // not subject to the umask
  std::size_t done = 0;
  // Loops over partial writes and retries on EINTR. The temporary file is unlinked on failure, so
  // a failed write leaves nothing behind.
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = errnoError("cannot write", tmp);
      ::unlink(tmp.c_str());
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the caller renames or links the file; otherwise a crash
  // could publish an empty or partial file.
  if (::fsync(f.fd) != 0) {
    Error e = errnoError("cannot sync", tmp);
    ::unlink(tmp.c_str());
    return e;
  }
  return tmp;
}

}  // namespace

Result<std::vector<std::uint8_t>> readFile(const fs::path& path, std::uint64_t maxBytes) {
  // Non-blocking open: a FIFO must not hold the caller until a writer appears.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return errnoError("cannot open", path);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return errnoError("cannot stat", path);
  if (!S_ISREG(st.st_mode)) {
    return Error(path.string() + " is not a regular file", EINVAL, ErrorKind::kInvalidArgument);
  }
  // The size is checked before reading, so a 1000-byte file with maxBytes 999 fails here and one
  // with maxBytes 1000 is read. The limit is inclusive.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge(path, maxBytes);
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("cannot read", path);
    }
    if (n == 0) break;
    // Checked again per chunk, in case the file grew after fstat.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge(path, maxBytes);
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

Result<std::string> readTextFile(const fs::path& path, std::uint64_t maxBytes) {
  auto bytes = readFile(path, maxBytes);
  if (!bytes) return bytes.error();
  // The bytes are copied as they are; no encoding is checked.
  return std::string(bytes->begin(), bytes->end());
}

Status writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes,
                           unsigned mode) {
  auto target = replaceableTarget(path);
  if (!target) return target.error();
  // A bare file name has no parent, so its folder is ".". The temporary file is placed in the same
  // folder so the rename stays within one file system.
  const fs::path dir = target->has_parent_path() ? target->parent_path() : fs::path(".");
  auto tmp = writeTemporary(dir, target->filename().string(), bytes, mode);
  if (!tmp) return tmp.error();
  // rename replaces the target in one step, so readers see either the old file or the new one.
  if (::rename(tmp->c_str(), target->c_str()) != 0) {
    Error e = errnoError("cannot replace", *target);
    ::unlink(tmp->c_str());
    return e;
  }
  syncDirectory(dir);
  return Status::Ok();
}

Status writeFileAtomically(const fs::path& path, std::string_view text, unsigned mode) {
  return writeFileAtomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size()),
      mode);
}

Result<fs::path> writeNewFileAtomically(const fs::path& dir, std::string_view stem,
                                        std::string_view ext, std::span<const std::uint8_t> bytes,
                                        unsigned mode) {
  const std::string base = std::string(stem) + "." + std::string(ext);
  auto tmp = writeTemporary(dir, base, bytes, mode);
  if (!tmp) return tmp.error();
  // link() publishes the complete file under a name only if that name is free.
  for (int n = 1; n < 100000; ++n) {
    const fs::path candidate =
        dir /
        (n == 1 ? base : std::string(stem) + "-" + std::to_string(n) + "." + std::string(ext));
    // After a successful link, the unlink drops the temporary name, leaving the file under the
    // candidate name only.
    if (::link(tmp->c_str(), candidate.c_str()) == 0) {
      ::unlink(tmp->c_str());
      syncDirectory(dir);
      return candidate;
    }
    if (errno != EEXIST) {
      Error e = errnoError("cannot create", candidate);
      ::unlink(tmp->c_str());
      return e;
    }
  }
  ::unlink(tmp->c_str());
  return Error("no free file name for " + (dir / base).string(), EEXIST);
}

int removeStaleTemporaryFiles(const fs::path& dir, long minAgeSeconds) {
  std::error_code ec;
  int removed = 0;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const auto at = name.rfind(".tmp");
    // The name must start with ".", be at least 6 characters long, and have one or more digits and
    // nothing else after its last ".tmp". So ".x.tmp" and ".notes.tmpfile" are kept, while
    // ".defaults.json.tmp9" qualifies.
    if (name.size() < 6 || name[0] != '.' || at == std::string::npos || at + 4 == name.size() ||
        name.find_first_not_of("0123456789", at + 4) != std::string::npos) {
      continue;
    }
    std::error_code e;
    // is_regular_file follows links, so the symlink test keeps a link to a regular file from being
    // removed.
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    const auto modified = entry.last_write_time(e);
    // A file whose time cannot be read is kept. So is one younger than minAgeSeconds.
    if (e || now - modified < std::chrono::seconds(minAgeSeconds)) continue;
    if (fs::remove(entry.path(), e)) ++removed;
  }
  return removed;
}

Status appendToFile(const fs::path& path, std::string_view text, unsigned mode) {
  // With O_APPEND each write lands at the current end of the file. `mode` is used only when the
  // file is created.
  Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode)};
  if (f.fd < 0) return errnoError("cannot open", path);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Status makePrivateFile(const fs::path& path) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps a FIFO from
  // blocking. O_RDONLY with O_CREAT creates an empty file without truncating an existing one.
  Fd f{::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)};
  if (f.fd < 0) return errnoError("cannot open", path);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return errnoError("cannot stat", path);
  if (!S_ISREG(st.st_mode)) {
    return Error(path.string() + " is not a regular file", EINVAL, ErrorKind::kInvalidArgument);
  }
  // The permissions are changed only when group or other bits are set, and only the owner's bits
  // are kept: 0644 becomes 0600.
  if ((st.st_mode & 0077) != 0 && ::fchmod(f.fd, st.st_mode & 0700) != 0) {
    return errnoError("cannot restrict the permissions of", path);
  }
  return Status::Ok();
}

Status makeDirectories(const fs::path& path, unsigned mode) {
  std::error_code ec;
  fs::path built;
  // Builds the path one component at a time. An EEXIST from mkdir is accepted, since another
  // process may have made the folder in between.
  for (const auto& part : path) {
    built /= part;
    if (built.empty() || fs::exists(built, ec)) continue;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      return errnoError("cannot create directory", built);
    }
  }
  // Catches a path that already exists as something other than a folder.
  if (!fs::is_directory(path, ec)) return Error("not a directory: " + path.string());
  return Status::Ok();
}

}  // namespace kv::platform
