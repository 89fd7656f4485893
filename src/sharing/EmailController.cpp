/*
 * Builds an HTML e-mail body piece by piece and passes it to the delegate in a mail composer, or
 * reports a mail error. The constructors fill in the subject and one paragraph; the add* methods
 * append to emailBody, and paragraphStarted tracks whether a <p> is open so body() can close it.
 * send() checks the environment, then calls body().
 */
#include "sharing/EmailController.h"

#include "service/api/ErrorController.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/ShareTexts.h"

namespace kv::sharing {

EmailController::EmailController(WeakPtr<EmailControllerDelegate> delegate)
    : delegate_(std::move(delegate)) {}

EmailController::EmailController(WeakPtr<EmailControllerDelegate> delegate, std::string s,
                                 const std::string& description)
    : EmailController(std::move(delegate)) {
  subject = std::move(s);
  // The paragraph stays open in the constructor until endParagraph() closes it.
  startParagraph();
  addText(description);
  addBreak();
  endParagraph();
}

EmailController::EmailController(WeakPtr<EmailControllerDelegate> delegate, std::string s,
                                 const std::optional<std::string>& description,
                                 const std::optional<std::string>& url,
                                 const std::optional<std::string>& urlTitle)
    : EmailController(std::move(delegate)) {
  subject = std::move(s);
  startParagraph();
  if (description) addText(*description);
  addBreak();
  if (url) addLink(*url, urlTitle);
  endParagraph();
}

void EmailController::startParagraph() {
  // Closing an open paragraph first means paragraphs never nest.
  if (paragraphStarted) endParagraph();
  emailBody += "<p>";
  paragraphStarted = true;
}

void EmailController::addText(const std::string& markup) { emailBody += markup; }

void EmailController::addLink(const std::string& url, const std::optional<std::string>& title) {
  emailBody += "<a href=\"" + htmlEscape(url) + "\">" + htmlEscape(title ? *title : url) + "</a>";
}

void EmailController::addImage(const std::string& url, const std::optional<std::string>& alt) {
  if (alt) {
    emailBody += "<img src=\"" + htmlEscape(url) + "\" alt=\"" + htmlEscape(*alt) + "\" />";
  } else {
    emailBody += "<img src=\"" + htmlEscape(url) + "\" />";
  }
}

void EmailController::addBreak() { emailBody += "<br />"; }

void EmailController::endParagraph() {
  emailBody += "</p>";
  paragraphStarted = false;
}

std::string EmailController::body() {
  // Leaves paragraphStarted false, so later calls return the same document.
  if (paragraphStarted) endParagraph();
  return "<html><body>" + emailBody + "</body></html>";
}

void EmailController::send() {
  // With no canSendMail check set, mail is treated as unavailable.
  const bool canSend = environment_.canSendMail ? environment_.canSendMail() : false;
  if (!canSend) {
    const service::ServiceError error(service::kEmailErrorDomain, 0);
    if (environment_.onError) {
      environment_.onError(error);
    } else {
      service::ErrorController::sharedController().handleError(error);
    }
    return;
  }
  MailComposeController composer;
  // An empty subject stays absent in the composer.
  if (!subject.empty()) composer.subject = subject;
  composer.body = body();
  composer.isHTML = true;
  // If the delegate is gone, the composer is dropped and nothing is shown.
  if (auto* d = delegate_.get()) d->emailControllerDidCreateMailComposeController(*this, composer);
}

}  // namespace kv::sharing
