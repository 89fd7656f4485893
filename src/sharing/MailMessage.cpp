/*
 * Turns an HTML mail into a multipart/alternative message and sends it over SMTP with libcurl, or
 * hands it to the desktop mail client through xdg-email. buildMimeMessage validates the addresses,
 * writes the headers, and adds two base64 parts: a plain-text rendering from plainTextFromHtml and
 * the HTML itself. sendSmtp validates the URL, then requires TLS unless the host is loopback. It
 * feeds the finished text to curl through readPayload. The desktop path first checks for a
 * graphical session and an xdg-email program on PATH, then runs it directly and waits for it to
 * exit.
 */
#include "sharing/MailMessage.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/Base64.h"

// Passed to posix_spawnp so xdg-email inherits this process's environment.
extern char** environ;

namespace kv::sharing {
namespace {

std::string base64Lines(const std::string& text) {
  const std::string b64 = platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::string out;
  // Cuts the base64 text into 76-character lines, each ending in CRLF, the last one too; 100
  // characters give lines of 76 and 24.
  for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string withoutLineBreaks(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return s;
}

// RFC 2047 encoded word for non-ASCII header text.
std::string headerText(const std::string& text) {
  const std::string clean = withoutLineBreaks(text);
  // ASCII text is returned as is; otherwise the whole text becomes one encoded word, with no
  // folding into several words.
  if (isAscii(clean)) return clean;
  const std::string b64 = platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size()));
  return "=?UTF-8?B?" + b64 + "?=";
}

std::string rfc5322Date(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Always UTC with "+0000", and names come from fixed tables so the locale cannot change them;
  // time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
  gmtime_r(&tt, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::string part(CURLUPart what) const {
    char* v = nullptr;
    // A parse error and an absent part both yield an empty string, so callers treat them alike.
    if (curl_url_get(h, what, &v, 0) != CURLUE_OK || !v) return {};
    std::string s(v);
    curl_free(v);
    return s;
  }
};



struct Upload {
  // Points at the message text, which must outlive curl_easy_perform.
  const std::string* data;
  std::size_t offset = 0;
};

std::size_t readPayload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  // Copies at most what curl's buffer holds from the current offset; returning 0 once all is sent
  // ends the upload.
  const std::size_t n = std::min(size * count, up->data->size() - up->offset);
  std::memcpy(buffer, up->data->data() + up->offset, n);
  up->offset += n;
  return n;
}

}  // namespace

bool isLoopbackHost(std::string host) {
  // Brackets around an IPv6 literal, as in "[::1]", are removed before parsing.
  if (!host.empty() && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isValidMailAddress(const std::string& a) {
  const auto at = a.find('@');
  // Allows at most 254 characters and exactly one '@' with text on both sides, and no leading '-':
  // "a@b" passes while "@b", "a@" and "a@b@c" fail.
  if (a.empty() || a.size() > 254 || a.front() == '-' || at == std::string::npos || at == 0 ||
      at + 1 >= a.size() || a.find('@', at + 1) != std::string::npos)
    return false;
  for (unsigned char c : a)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == '"' || c == '\\')
      return false;
  return true;
}

std::string plainTextFromHtml(const std::string& html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const auto end = html.find('>', i);
      // A '<' without a closing '>' ends the conversion there, dropping the rest of the text.
      if (end == std::string::npos) break;
      std::string tag = html.substr(i + 1, end - i - 1);
      for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Any tag starting with "br" adds a newline and "</p>" adds a blank line; every other tag is
      // dropped.
      if (tag.rfind("br", 0) == 0) out += "\n";
      if (tag == "/p") out += "\n\n";
      i = end + 1;
      continue;
    }
    if (html[i] == '&') {
      // Only these five entities are decoded; any other '&' sequence is copied as it stands.
      static const std::pair<const char*, char> escapes[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool done = false;
      for (const auto& [name, c] : escapes) {
        if (html.compare(i, std::strlen(name), name) == 0) {
          out += c;
          i += std::strlen(name);
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += html[i++];
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out + "\n";
}

std::string randomMessageId() {
  unsigned char bytes[12];
  // If OpenSSL cannot supply random bytes, std::rand fills them instead.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  return platform::hexEncode(bytes);
}

Result<std::string> buildMimeMessage(const MailMessage& m,
                                     std::chrono::system_clock::time_point date,
                                     const std::string& uniqueId) {
  // Every address is checked before any output, and the checks exclude CR and LF, so From and To
  // can carry them unescaped.
  if (!isValidMailAddress(m.from)) return Error("the sender address is not valid");
  if (m.to.empty()) return Error("no recipient");
  for (const auto& to : m.to)
    if (!isValidMailAddress(to)) return Error("not an e-mail address: " + withoutLineBreaks(to));
  std::string to;
  for (const auto& a : m.to) to += (to.empty() ? "" : ", ") + a;
  // The same id is used in the boundary and in Message-ID.
  const std::string boundary = "=_kelvora_" + uniqueId;
  std::string out;
  out += "From: " + m.from + "\r\n";
  out += "To: " + to + "\r\n";
  out += "Subject: " + headerText(m.subject) + "\r\n";
  out += "Date: " + rfc5322Date(date) + "\r\n";
  out += "Message-ID: <" + uniqueId + "@kelvora.local>\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n";
  // The blank line ends the top-level headers.
  out += "\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += base64Lines(plainTextFromHtml(m.html));
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/html; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += base64Lines(m.html);
  // The trailing "--" closes the multipart body.
  out += "--" + boundary + "--\r\n";
  return out;
}

Status checkSmtpUrl(const std::string& smtpUrl) {
  CurlUrl url;
  if (curl_url_set(url.h, CURLUPART_URL, smtpUrl.c_str(), 0) != CURLUE_OK)
    return Error("the SMTP address is not a URL");
  const std::string scheme = url.part(CURLUPART_SCHEME);
  if (scheme != "smtp" && scheme != "smtps")
    return Error("the SMTP address must start with smtp:// or smtps://");
  if (url.part(CURLUPART_HOST).empty()) return Error("the SMTP address has no host");
  return Status::Ok();
}

Status sendSmtp(const std::string& smtpUrl, const MailMessage& message, const std::string& caFile,
                std::chrono::seconds timeout) {
  if (auto st = checkSmtpUrl(smtpUrl); !st) return st;
  CurlUrl url;
  (void)curl_url_set(url.h, CURLUPART_URL, smtpUrl.c_str(), 0);
  const bool loopback = isLoopbackHost(url.part(CURLUPART_HOST));
  auto mime = buildMimeMessage(message, std::chrono::system_clock::now(), randomMessageId());
  if (!mime) return mime.error();

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error("cannot start the SMTP client");
  CURL* e = curl.get();
  curl_easy_setopt(e, CURLOPT_URL, smtpUrl.c_str());
  // Restricts curl to the two SMTP schemes, whatever the URL says.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // TLS always when offered, required unless the server is on this machine; peers verified.
  curl_easy_setopt(e, CURLOPT_USE_SSL, loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
  // Stops libcurl from using signals for its timeouts.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // For libcurl a value of 0 means no overall time limit.
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // The envelope sender and recipients are sent in angle brackets.
  const std::string from = "<" + message.from + ">";
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  for (const auto& to : message.to) rcpt = curl_slist_append(rcpt, ("<" + to + ">").c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptGuard(rcpt, curl_slist_free_all);
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt);
  // `mime` lives until the function returns, past curl_easy_perform, so the pointer stays valid
  // for the whole upload.
  Upload up{&*mime};
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readPayload);
  curl_easy_setopt(e, CURLOPT_READDATA, &up);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    // Neither curl_easy_strerror nor the error buffer carries the URL's password.
    return Error(
        std::string("sending mail failed: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc)),
        static_cast<int>(rc));
  }
  return Status::Ok();
}

bool desktopMailClientAvailable() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without an X11 or Wayland display no desktop client can open.
  if (!(display && *display) && !(wayland && *wayland)) return false;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  std::size_t start = 0;
  // Walks PATH entries, skipping empty ones: "/usr/bin::/bin" checks /usr/bin and /bin only.
  while (start <= p.size()) {
    const auto end = p.find(':', start);
    const std::string dir =
        p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / "xdg-email").c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

Status openDesktopMailClient(const MailMessage& message) {
  // The recipients are validated so none can start with '-' and be read as an option.
  for (const auto& to : message.to)
    if (!isValidMailAddress(to)) return Error("not an e-mail address: " + withoutLineBreaks(to));
  // Arguments go straight to the program (no shell); addresses cannot start with "-".
  std::vector<std::string> args = {"xdg-email", "--utf8",
                                   "--subject", withoutLineBreaks(message.subject),
                                   "--body",    plainTextFromHtml(message.html)};
  for (const auto& to : message.to) args.push_back(to);
  std::vector<char*> argv;
  // The strings in `args` outlive the spawn, so these pointers stay valid.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH as desktopMailClientAvailable did.
  if (posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv.data(), environ) != 0)
    return Error("cannot start xdg-email");
  int status = 0;
  // Blocks until xdg-email exits; a signal or a non-zero exit status counts as failure.
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Error("the mail client did not open the message");
  return Status::Ok();
}

}  // namespace kv::sharing
