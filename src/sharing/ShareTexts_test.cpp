/*
 * Checks the share texts for every context and for both kinds of sender, and that names and
 * addresses cannot add markup. It also checks how EmailController builds its HTML body and hands a
 * composer to its delegate. Recorder keeps every composer the controller creates. An Environment
 * passed to setEnvironment decides whether mail is available and where the error goes.
 */
#include "sharing/ShareTexts.h"

#include <gtest/gtest.h>

#include "service/api/ServiceNotifications.h"
#include "sharing/EmailController.h"

namespace kv::sharing {
namespace {

TEST(ShareTexts, EveryContext) {
  const std::string url = pageUrl("https://kelvora.example/", "Ab12");
  EXPECT_EQ(url, "https://kelvora.example/image/Ab12");
  // Each context's tweet prefix, which the page address follows, and its title.
  const struct {
    ShareContext context;
    const char* tweet;
    const char* title;
  } cases[] = {
      {ShareContext::kLocalPanorama, "I’ve just created a panorama with Kelvora: ",
       "Here’s a panorama that I just created with Kelvora:"},
      {ShareContext::kRemotePanorama, "Check out this panorama from Kelvora’ panoramic world: ",
       "Here’s a panorama from Kelvora’ panoramic world:"},
      {ShareContext::kMission,
       "Build a panoramic world with me: ", "I’ve just created a panorama with Kelvora:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(twitterText(c.context, url), std::string(c.tweet) + url);
    EXPECT_EQ(facebookTitle(c.context), c.title);
  }
  // A handle cannot reach outside the page's path.
  EXPECT_EQ(pageUrl("https://k/", "../x?y#z"), "https://k/image/..%2Fx%3Fy%23z");
}

TEST(ShareTexts, EmailSignedInAndNot) {
  const std::string url = "https://k/image/Ab12";
  const struct {
    std::optional<std::string> user;
    const char* name;
  } cases[] = {{"Ana", "Ana"}, {std::nullopt, "Your friend"}, {"", "Your friend"}};
  for (const auto& c : cases) {
    EXPECT_EQ(emailSubject(c.user), std::string(c.name) + " shared a Kelvora’ panorama with you");
    EXPECT_EQ(emailBody(c.user, url),
              std::string("Hi,<br /><br />") + c.name +
                  " just shared a Kelvora’ panorama with you:<br /><br />" + url +
                  "<br /><br />Kelvora' Panoramic World is an engaging approach to creating and "
                  "sharing panoramas with your friends, family, and, if you choose, the "
                  "world.<br /><br />Build a panoramic world with us!<br /><br />Thanks,<br /><br "
                  "/>The Kelvora Team");
  }
}

TEST(ShareTexts, MarkupInNamesCannotBreakTheBody) {
  // Both the name and the address carry markup; the address also tries to close the href quote and
  // open a tag.
  const std::string body = emailBody("<b>Eve</b><script>x()</script>", "https://k/image/A\"><i>");
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_EQ(body.find("<b>"), std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;Eve&lt;/b&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(body.find("A&quot;&gt;&lt;i&gt;"), std::string::npos);
}

// Delegate that copies each composer it is given, so the tests can read the subject and the format
// after send().
class Recorder : public EmailControllerDelegate {
 public:
  void emailControllerDidCreateMailComposeController(EmailController&,
                                                     MailComposeController& c) override {
    composers.push_back(c);
  }
  std::vector<MailComposeController> composers;
  // Supplies the weak pointer that the controllers take as their delegate.
  WeakFactory<Recorder> weak{this};
};

TEST(EmailController, BuildsTheHtmlBody) {
  Recorder r;
  EmailController mail(r.weak.get());
  mail.startParagraph();
  mail.addText("one");
  // The second startParagraph closes the open paragraph first, giving </p><p> with nothing in
  // between.
  mail.startParagraph();  // ends the open one
  // Without a title the link shows its own address. The & and the quotes are escaped in both the
  // href and the link text.
  mail.addLink("https://k/a?b=1&c=\"2\"", std::nullopt);
  mail.addLink("https://k/", std::string("<Home>"));
  mail.addImage("https://k/i.jpg", std::nullopt);
  mail.addImage("https://k/i.jpg", std::string("a \"b\""));
  mail.addBreak();
  EXPECT_EQ(mail.body(),
            "<html><body><p>one</p><p><a href=\"https://k/a?b=1&amp;c=&quot;2&quot;\">"
            "https://k/a?b=1&amp;c=&quot;2&quot;</a><a href=\"https://k/\">&lt;Home&gt;</a>"
            "<img src=\"https://k/i.jpg\" /><img src=\"https://k/i.jpg\" alt=\"a &quot;b&quot;\" />"
            "<br /></p></body></html>");

  // A break follows the constructor's text, so "Hi<br />" ends with two breaks.
  EmailController share(r.weak.get(), "Subject", std::string("Hi<br />"), std::nullopt,
                        std::nullopt);
  EXPECT_EQ(share.body(), "<html><body><p>Hi<br /><br /></p></body></html>");
  // A link given to the constructor follows the text after one break, with the title as its link
  // text.
  EmailController linked(r.weak.get(), "", std::string("Look"), std::string("https://k/x"),
                         std::string("x"));
  EXPECT_EQ(linked.body(),
            "<html><body><p>Look<br /><a href=\"https://k/x\">x</a></p></body></html>");
}

TEST(EmailController, SendHandsTheComposerOrReportsNoMail) {
  Recorder r;
  std::vector<service::ServiceError> errors;
  // No mail available: send() reports one error in the e-mail domain with code 0 and creates no
  // composer.
  EmailController::Environment none{[] { return false; },
                                    [&](const service::ServiceError& e) { errors.push_back(e); }};
  EmailController mail(r.weak.get(), "S", std::string("B"));
  mail.setEnvironment(none);
  mail.send();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].domain, service::kEmailErrorDomain);
  EXPECT_EQ(errors[0].code, 0);
  EXPECT_TRUE(r.composers.empty());

  // Mail available and no error reporter: the composer reaches the delegate as HTML, carrying the
  // subject.
  EmailController::Environment some{[] { return true; }, nullptr};
  mail.setEnvironment(some);
  mail.send();
  ASSERT_EQ(r.composers.size(), 1u);
  EXPECT_EQ(r.composers[0].subject, "S");
  EXPECT_TRUE(r.composers[0].isHTML);
  // An empty subject leaves the composer's subject unset.
  EmailController untitled(r.weak.get(), "", std::string("B"));
  untitled.setEnvironment(some);
  untitled.send();
  EXPECT_EQ(r.composers[1].subject, std::nullopt);  // an empty subject is not set
}

}  // namespace
}  // namespace kv::sharing
