// EmailController: builds the HTML body of a share e-mail and hands a mail composer to its
// delegate, or reports that this device cannot send mail ("EmailErrorDomain" 0, which the error
// controller shows as "Email required").
//
//   EmailController mail(weakDelegate, subject, body, std::nullopt, std::nullopt);
//   mail.send();   // -> delegate: emailControllerDidCreateMailComposeController(...)
//
// Text added with addText() is markup (the share texts carry their own "<br />"); the share
// texts escape what they fill in. addLink() and addImage() escape their addresses and titles.
// Lives for one send() on the main thread; owned by the screen that shares.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "service/api/ErrorCache.h"

namespace kv::sharing {

// What the system's mail composer receives: the user picks recipients, may edit, and sends.
struct MailComposeController {
  std::optional<std::string> subject;  // absent when empty
  std::string body;                    // the HTML document
  bool isHTML = true;
  std::vector<std::string> toRecipients;
};

class EmailController;

class EmailControllerDelegate {
 public:
  virtual ~EmailControllerDelegate() = default;
  virtual void emailControllerDidCreateMailComposeController(EmailController& /*controller*/,
                                                             MailComposeController& /*composer*/) {}
};

class EmailController {
 public:
  // Whether this machine can send mail (a mail client or an SMTP server is configured), and
  // where errors go (the shared error controller by default).
  struct Environment {
    std::function<bool()> canSendMail;
    std::function<void(const service::ServiceError&)> onError;
  };

  explicit EmailController(WeakPtr<EmailControllerDelegate> delegate);
  // subject, then one paragraph: the text and a break.
  EmailController(WeakPtr<EmailControllerDelegate> delegate, std::string subject,
                  const std::string& description);
  // subject, then one paragraph: the text, a break and, with a URL, a link to it.
  EmailController(WeakPtr<EmailControllerDelegate> delegate, std::string subject,
                  const std::optional<std::string>& description,
                  const std::optional<std::string>& url,
                  const std::optional<std::string>& urlTitle);

  void setEnvironment(Environment environment) { environment_ = std::move(environment); }

  // Ends an open paragraph, then opens one.
  void startParagraph();
  void addText(const std::string& markup);
  // <a href="URL">title</a>, the URL as its text when the title is absent.
  void addLink(const std::string& url, const std::optional<std::string>& title);
  // <img src="URL" alt="ALT" />, without alt when it is absent.
  void addImage(const std::string& url, const std::optional<std::string>& alt);
  void addBreak();
  void endParagraph();
  // Closes an open paragraph and wraps the collected body as an HTML document.
  std::string body();
  void send();

  std::string subject;
  std::string emailBody;
  bool paragraphStarted = false;

 private:
  WeakPtr<EmailControllerDelegate> delegate_;
  Environment environment_;
};

}  // namespace kv::sharing
