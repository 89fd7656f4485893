/*
 * Tests the MIME builder, the header guards and SMTP delivery by reading back what they produce. A
 * small parser splits the message at its first blank line and takes the boundary from
 * Content-Type. It then cuts the body into parts and base64-decodes the parts that declare it.
 * shareMail builds the message the share screen would build, from the share texts. Delivery goes
 * to an SMTP sink on loopback, which the sending rules allow to speak plain SMTP.
 */
#include "sharing/MailMessage.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/Base64.h"
#include "sharing/ShareTexts.h"
#include "sharing/testing/SmtpSink.h"

namespace kv::sharing {
namespace {

// A small MIME reader: headers (unfolded), and the parts of a multipart body decoded.
struct Parsed {
  // Header names mapped to values; a repeated name keeps the last value it was given.
  std::map<std::string, std::string> headers;
  // Each part's headers and its decoded content, in the order the parts appear in the body.
  std::vector<std::pair<std::map<std::string, std::string>, std::string>> parts;
};

// Each CRLF-separated line must hold a colon. The value starts two characters after the colon,
// skipping it and one space, so "From: x" gives "x".
std::map<std::string, std::string> readHeaders(const std::string& block) {
  std::map<std::string, std::string> h;
  std::size_t start = 0;
  while (start < block.size()) {
    const auto end = block.find("\r\n", start);
    const std::string line = block.substr(start, end - start);
    const auto colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << line;
    if (colon != std::string::npos) h[line.substr(0, colon)] = line.substr(colon + 2);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return h;
}

// When the blank line, the boundary or the closing delimiter is missing, the test is marked failed
// instead of an error being returned.
Parsed parseMime(const std::string& message) {
  Parsed p;
  const auto split = message.find("\r\n\r\n");
  EXPECT_NE(split, std::string::npos);
  p.headers = readHeaders(message.substr(0, split));
  const std::string type = p.headers["Content-Type"];
  const auto b = type.find("boundary=\"");
  EXPECT_NE(b, std::string::npos);
  // The boundary lies between boundary=" and the next quote; 10 is the length of that prefix.
  const std::string boundary = type.substr(b + 10, type.find('"', b + 10) - b - 10);
  const std::string body = message.substr(split + 4);
  const std::string delimiter = "--" + boundary;
  EXPECT_NE(body.find(delimiter + "--\r\n"), std::string::npos) << "no closing delimiter";
  std::size_t at = body.find(delimiter + "\r\n");
  while (at != std::string::npos) {
    const std::size_t start = at + delimiter.size() + 2;
    // A part ends at the CRLF before the next delimiter line. This also matches the closing
    // delimiter, since it starts with the same text.
    const std::size_t next = body.find("\r\n" + delimiter, start);
    const std::string part =
        body.substr(start, next == std::string::npos ? std::string::npos : next - start);
    const auto hs = part.find("\r\n\r\n");
    auto headers = readHeaders(part.substr(0, hs));
    std::string content = part.substr(hs + 4);
    // Base64 text is wrapped into lines, so the line ends are removed before decoding.
    if (headers["Content-Transfer-Encoding"] == "base64") {
      std::string joined;
      for (char c : content)
        if (c != '\r' && c != '\n') joined += c;
      auto bytes = platform::base64Decode(joined);
      EXPECT_TRUE(bytes.has_value());
      content = bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }
    p.parts.emplace_back(std::move(headers), std::move(content));
    // The search resumes past the CRLF so that it finds the delimiter line itself. After the
    // closing delimiter there is no further match, and the loop ends.
    at = next == std::string::npos ? next : body.find(delimiter + "\r\n", next + 2);
  }
  return p;
}

// Wraps the share body the way the e-mail controller does: in html, body and one paragraph ending
// with a break. The tests therefore see the shape the application sends.
MailMessage shareMail(const std::optional<std::string>& user) {
  const std::string url = pageUrl("https://k/", "Ab12");
  return {"ana@example.org",
          {"bo@example.org"},
          emailSubject(user),
          "<html><body><p>" + emailBody(user, url) + "<br /></p></body></html>"};
}

TEST(MailMessage, ParsesAsMultipartAlternative) {
  auto mime = buildMimeMessage(shareMail("Ana & <Bo>"), std::chrono::system_clock::from_time_t(0),
                               "0123abcd");
  ASSERT_TRUE(mime.ok()) << mime.error().message;
  // Every LF in the message must follow a CR.
  for (std::size_t i = 0; (i = mime->find('\n', i)) != std::string::npos; ++i)
    ASSERT_EQ((*mime)[i - 1], '\r') << "bare LF at " << i;
  const Parsed p = parseMime(*mime);
  EXPECT_EQ(p.headers.at("From"), "ana@example.org");
  EXPECT_EQ(p.headers.at("To"), "bo@example.org");
  EXPECT_EQ(p.headers.at("MIME-Version"), "1.0");
  // A time point of zero seconds gives the epoch in UTC with a zero offset.
  EXPECT_EQ(p.headers.at("Date"), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(p.headers.at("Message-ID"), "<0123abcd@kelvora.local>");
  // The subject has a typographic apostrophe: an encoded word.
  const std::string subject = p.headers.at("Subject");
  ASSERT_EQ(subject.rfind("=?UTF-8?B?", 0), 0u);
  // Drops the 10-character prefix =?UTF-8?B? and the 2-character suffix ?=, 12 characters in all,
  // leaving only the base64 text.
  auto decoded = platform::base64Decode(subject.substr(10, subject.size() - 12));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()),
            "Ana & <Bo> shared a Kelvora’ panorama with you");
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[0].first.at("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(p.parts[1].first.at("Content-Type"), "text/html; charset=UTF-8");
  // In the plain part each <br /> has become a line end and &amp; has gone back to &, so the
  // sender name reads as typed.
  EXPECT_EQ(p.parts[0].second.rfind("Hi,\n\nAna & <Bo> just shared", 0), 0u) << p.parts[0].second;
  EXPECT_NE(p.parts[0].second.find("https://k/image/Ab12\n"), std::string::npos);
  EXPECT_NE(p.parts[1].second.find("Ana &amp; &lt;Bo&gt; just shared"), std::string::npos);
}

TEST(MailMessage, HeadersCannotBeInjected) {
  MailMessage m = shareMail(std::nullopt);
  // A CR LF in the subject is cleaned rather than refused. The message still builds, but no Bcc
  // line may start after a line end.
  m.subject = "Hello\r\nBcc: victim@example.org";
  auto mime = buildMimeMessage(m, std::chrono::system_clock::now(), "x");
  ASSERT_TRUE(mime.ok());
  EXPECT_EQ(mime->find("\r\nBcc:"), std::string::npos);
  // The builder and isValidMailAddress both refuse each of these: a line break, a leading dash, no
  // at sign, two at signs, angle brackets and the empty string.
  for (const char* bad : {"a@b\r\nBcc: c@d", "-oProxy@x", "no-at-sign", "a@b@c", "<a@b>", ""}) {
    m.to = {bad};
    EXPECT_FALSE(buildMimeMessage(m, std::chrono::system_clock::now(), "x").ok()) << bad;
    EXPECT_FALSE(isValidMailAddress(bad)) << bad;
  }
}

TEST(MailMessage, SmtpReachesTheSinkAndRefusalsAreClear) {
  testing::SmtpSink sink;
  ASSERT_GT(sink.port(), 0);
  // The sink listens on loopback, so plain SMTP is accepted and no CA file is passed.
  ASSERT_TRUE(sendSmtp(sink.url(), shareMail("Ana"), "").ok());
  ASSERT_TRUE(sink.waitForMessages(1));
  const auto got = sink.messages()[0];
  EXPECT_EQ(got.from, "ana@example.org");
  EXPECT_EQ(got.to, std::vector<std::string>{"bo@example.org"});
  EXPECT_EQ(parseMime(got.data).parts.size(), 2u);

  // Sending through a sink built with these arguments must fail, and the error must still say that
  // sending failed.
  testing::SmtpSink refusing(0, true);
  auto refused = sendSmtp(refusing.url(), shareMail("Ana"), "");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("sending mail failed"), std::string::npos);

  // A wrong scheme, a missing host and text that is not a URL are rejected by both the check and
  // sendSmtp.
  for (const char* url : {"http://127.0.0.1:25", "file:///etc/passwd", "smtp://", "not a url"}) {
    EXPECT_FALSE(checkSmtpUrl(url).ok()) << url;
    EXPECT_FALSE(sendSmtp(url, shareMail("Ana"), "").ok()) << url;
  }
  EXPECT_TRUE(checkSmtpUrl("smtps://mail.example.org:465").ok());
  // A closed port is a failure, not a success.
  int closed = 0;
  {
    // Takes the port of a sink that is destroyed at the end of this block, so nothing should
    // accept connections there afterwards.
    testing::SmtpSink gone;
    closed = gone.port();
  }
  EXPECT_FALSE(sendSmtp("smtp://127.0.0.1:" + std::to_string(closed), shareMail("Ana"), "").ok());
}

}  // namespace
}  // namespace kv::sharing
