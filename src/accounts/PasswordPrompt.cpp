#include "accounts/PasswordPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kv::accounts {
namespace {

Result<std::string> readLine(int fd) {
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) return Error("cannot read the password");
    if (n == 0) {
      if (line.empty()) return Error("no password given");
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> readPasswordFromTerminal(const std::string& prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return Error("no terminal to ask for the password (use --password-stdin)");
  (void)!::write(fd, prompt.data(), prompt.size());
  termios saved{};
  const bool isTty = ::tcgetattr(fd, &saved) == 0;
  if (isTty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  auto line = readLine(fd);
  if (isTty) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  return line;
}

Result<std::string> readPasswordLine(std::FILE* in) { return readLine(::fileno(in)); }

}  // namespace kv::accounts
