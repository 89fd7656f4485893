/*
 * Runs an SMTP sink on one worker thread. The constructor binds a loopback listener and starts
 * serve, which accepts connections one at a time and passes each to session. session answers a
 * line-based subset of SMTP. Each finished DATA appends a message under mu_ and wakes waiters on
 * cv_. A self-pipe ends both the accept loop and any read that is waiting; the destructor writes
 * to it, joins the thread, then closes the descriptors.
 */
#include "sharing/testing/SmtpSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kv::sharing::testing {
namespace {

// Sends until the whole line is out, since send may write only part. MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE.
bool sendLine(int fd, const std::string& line) {
  const std::string s = line + "\r\n";
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// "MAIL FROM:<a@b>" gives "a@b"; a missing '<' or '>' gives "".
std::string between(const std::string& s, char open, char close) {
  const auto a = s.find(open);
  const auto b = s.find(close, a == std::string::npos ? 0 : a + 1);
  if (a == std::string::npos || b == std::string::npos) return {};
  return s.substr(a + 1, b - a - 1);
}

}  // namespace

SmtpSink::SmtpSink(int port, bool rejectRecipients) : reject_(rejectRecipients) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // On failure, listenFd_ becomes -1, no thread starts and port_ stays 0.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 8) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return;
  }
  // Reads back the bound address to learn the port the system chose when 0 was asked.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // A failed pipe marks both ends -1, so the destructor skips writing to and closing them.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

SmtpSink::~SmtpSink() {
  // One byte makes the pipe readable, which wakes the poll in serve and in readLine.
  if (stopPipe_[1] >= 0) (void)::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) ::close(fd);
}

std::vector<SmtpSink::Message> SmtpSink::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

bool SmtpSink::waitForMessages(std::size_t count, std::chrono::seconds bound) const {
  std::unique_lock lock(mu_);
  // The predicate counts messages that arrived before the call. Returns false when `bound` passes
  // first.
  return cv_.wait_for(lock, bound, [&] { return messages_.size() >= count; });
}

void SmtpSink::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop pipe is checked first, so a pending connection is not accepted after a stop.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        session(fd);
        ::close(fd);
      }
    }
  }
}

void SmtpSink::session(int fd) {
  std::string buffer;
  // Buffers bytes until a CRLF. Returns false after 20 s with no data, on a stop, or on a close or
  // error. Bytes without a final CRLF are dropped.
  auto readLine = [&](std::string& line) {
    for (;;) {
      const auto eol = buffer.find("\r\n");
      if (eol != std::string::npos) {
        line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        return true;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, 20000) <= 0 || fds[1].revents) return false;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  };
  Message current;
  if (!sendLine(fd, "220 127.0.0.1 kelvora test sink")) return;
  std::string line;
  while (readLine(line)) {
    // The verb is the first four characters, uppercased. A shorter line yields a short verb and
    // gets 502.
    std::string verb = line.substr(0, 4);
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (verb == "EHLO" || verb == "HELO") {
      sendLine(fd, "250-127.0.0.1");
      sendLine(fd, "250 8BITMIME");
    } else if (verb == "MAIL") {
      // MAIL starts a new message, which clears the recipients of the last one.
      current = Message{between(line, '<', '>'), {}, {}};
      sendLine(fd, "250 OK");
    } else if (verb == "RCPT") {
      if (reject_) {
        sendLine(fd, "550 No such user here");
      } else {
        current.to.push_back(between(line, '<', '>'));
        sendLine(fd, "250 OK");
      }
    } else if (verb == "DATA") {
      sendLine(fd, "354 End data with <CR><LF>.<CR><LF>");
      std::string data;
      // Reads up to a lone "." line and drops one leading dot per line. A connection that ends
      // during DATA still stores what arrived.
      while (readLine(line) && line != ".") {
        if (!line.empty() && line[0] == '.') line.erase(0, 1);  // dot-unstuffing
        data += line + "\r\n";
      }
      current.data = std::move(data);
      {
        std::lock_guard lock(mu_);
        // Copies current, so a second DATA without a new MAIL reuses the same sender and
        // recipients.
        messages_.push_back(current);
      }
      cv_.notify_all();
      sendLine(fd, "250 OK queued");
    } else if (verb == "RSET" || verb == "NOOP") {
      sendLine(fd, "250 OK");
    } else if (verb == "QUIT") {
      sendLine(fd, "221 Bye");
      return;
    } else {
      sendLine(fd, "502 Command not implemented");
    }
  }
}

}  // namespace kv::sharing::testing
