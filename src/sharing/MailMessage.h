// Outgoing e-mail: the MIME message (multipart/alternative with a plain-text part and the HTML
// part), and its two ways out:
//   - the desktop's mail client (xdg-email), which opens a composer the user sends from;
//   - an SMTP server (libcurl), given as smtp://HOST[:PORT] (STARTTLS required) or
//     smtps://HOST[:PORT] (TLS from the start), with optional user:password@. TLS peers and host
//     names are always verified (against `caFile` when set). A loopback server (127.0.0.0/8,
//     ::1, localhost) may speak plain SMTP: the tests' sink listens there.
// Headers never carry a CR or LF from the input: a subject or address with one is refused or
// cleaned, so no input can add a header or a recipient.
// Functions without state; sendSmtp() blocks (run it off the main thread in the application).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace kv::sharing {

struct MailMessage {
  std::string from;             // an address
  std::vector<std::string> to;  // addresses
  std::string subject;          // UTF-8
  std::string html;             // the HTML document
};

// Whether a host name is this machine: a numeric address in 127.0.0.0/8, ::1, or "localhost".
// (A name such as "127.0.0.1.example.org" is not.)
bool isLoopbackHost(std::string host);

// A plausible single address (one "@", no spaces, controls, brackets or leading "-").
bool isValidMailAddress(const std::string& address);

// The plain-text rendering of the HTML body: breaks and paragraph ends become new lines, tags
// are dropped, the five escapes are undone.
std::string plainTextFromHtml(const std::string& html);

// The whole message with CRLF line ends. `date` fills the Date header; `uniqueId` makes the
// Message-ID and the boundary (random in production, fixed in tests).
Result<std::string> buildMimeMessage(const MailMessage& message,
                                     std::chrono::system_clock::time_point date,
                                     const std::string& uniqueId);

// A random identifier for buildMimeMessage.
std::string randomMessageId();

// Sends through an SMTP server (see above). Errors name what failed without the password.
Status sendSmtp(const std::string& smtpUrl, const MailMessage& message, const std::string& caFile,
                std::chrono::seconds timeout = std::chrono::seconds(60));

// Whether the SMTP address is acceptable (scheme, host, TLS rule); the message says why not.
Status checkSmtpUrl(const std::string& smtpUrl);

// Whether a desktop mail client can be started (xdg-email on the PATH and a graphical session).
bool desktopMailClientAvailable();
// Opens the desktop's composer with the subject, the plain-text body and the recipients.
Status openDesktopMailClient(const MailMessage& message);

}  // namespace kv::sharing
