// SmtpSink: a plain SMTP server on 127.0.0.1 for tests and local runs: it accepts every message
// (EHLO/HELO, MAIL, RCPT, DATA, RSET, NOOP, QUIT) and keeps what arrived. One connection at a
// time on its own thread; the accessors are safe from any thread.
//
//   testing::SmtpSink sink;
//   sendSmtp(sink.url(), message, "");        // smtp://127.0.0.1:PORT
//   ASSERT_TRUE(sink.waitForMessages(1));
//   sink.messages()[0].data                   // the message as sent, dot-unstuffed
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::sharing::testing {

class SmtpSink {
 public:
  struct Message {
    std::string from;
    std::vector<std::string> to;
    std::string data;
  };

  // Listens on an ephemeral port (or `port`); `rejectRecipients` answers 550 to every RCPT.
  explicit SmtpSink(int port = 0, bool rejectRecipients = false);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  std::vector<Message> messages() const;
  bool waitForMessages(std::size_t count,
                       std::chrono::seconds bound = std::chrono::seconds(20)) const;

 private:
  void serve();
  void session(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  bool reject_ = false;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Message> messages_;
};

}  // namespace kv::sharing::testing
