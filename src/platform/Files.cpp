#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace kv::platform {
namespace fs = std::filesystem;
namespace {

Error errnoError(const std::string& what, const fs::path& path) {
  return Error(what + " " + path.string() + ": " + std::strerror(errno), errno);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> readFile(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return errnoError("cannot open", path);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return errnoError("cannot stat", path);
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
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

Result<std::string> readTextFile(const fs::path& path) {
  auto bytes = readFile(path);
  if (!bytes) return bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

Status writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes,
                           unsigned mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::random_device rd;
  const fs::path tmp = dir / ("." + path.filename().string() + ".tmp" + std::to_string(rd()));
  {
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (f.fd < 0) return errnoError("cannot create", tmp);
    ::fchmod(f.fd, mode);  // not subject to the umask
    std::size_t done = 0;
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
    if (::fsync(f.fd) != 0) {
      Error e = errnoError("cannot sync", tmp);
      ::unlink(tmp.c_str());
      return e;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = errnoError("cannot replace", path);
    ::unlink(tmp.c_str());
    return e;
  }
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return Status::Ok();
}

Status writeFileAtomically(const fs::path& path, std::string_view text, unsigned mode) {
  return writeFileAtomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size()),
      mode);
}

Status makeDirectories(const fs::path& path, unsigned mode) {
  std::error_code ec;
  fs::path built;
  for (const auto& part : path) {
    built /= part;
    if (built.empty() || fs::exists(built, ec)) continue;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      return errnoError("cannot create directory", built);
    }
  }
  if (!fs::is_directory(path, ec)) return Error("not a directory: " + path.string());
  return Status::Ok();
}

}  // namespace kv::platform
