/*
 * Walks the sharing screens one after another. Each screen is presented in its platform's
 * navigation style, filled with made-up answers where it would need a platform, shot, and
 * dismissed before the next one opens. Screens that load from a platform first go through
 * waitUntilIdle, which lets the request fail and clears the error alert it left. Only then are the
 * invented user or venues fed into the screen's own methods, so the failure cannot come after
 * them.
 */
#include "SharingTour.h"

#include <chrono>
#include <thread>

#include "app/TabBarController.h"
#include "screens/SharingScreens.h"
#include "sharing/EmailController.h"
#include "ui/NavigationController.h"

namespace kv::desktop {
namespace {

// Waits (a few seconds at most) for a screen's request to the absent platform to fail, then
// answers the error alert it left.
void waitUntilIdle(const std::function<bool()>& busy, ui::testing::ScreenDriver& screen,
                   const std::function<void()>& settle) {
  // At most 100 rounds of 50 ms, so about five seconds. Each round settles so the run loop can
  // deliver the failing request.
  for (int i = 0; i < 100 && busy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    settle();
  }
  while (screen.alerts().top()) screen.alerts().tapButton(0);
  // One more settle after the alerts are answered, so the screen redraws without them before the
  // caller fills it.
  settle();
}

// The window's top view controller as T, or null when something else is on top. The callers then
// skip filling that screen, but the plain screen is still shot.
template <typename T>
T* presented(app::AppDelegate& app) {
  return dynamic_cast<T*>(app.window()->topViewController());
}

}  // namespace

void sharingScreensTour(app::AppDelegate& app, ui::testing::ScreenDriver& screen,
                        const std::function<void(std::string)>& shot,
                        const std::function<void()>& settle) {
  screens::Sharing* sharing = app.sharing();
  // Without a sharing object the whole sharing tour is skipped.
  if (!sharing) return;
  auto* tbc = app.tabBarController();
  // One item is shared by the tweet, Facebook and e-mail screens, so their page links agree.
  const screens::ShareItem item{"Hb7", std::nullopt, sharing::ShareContext::kRemotePanorama,
                                "Panorama remote detail"};
  // Dismisses whatever the tab bar controller presents, without animation, then settles. The next
  // screen is then presented from a clear root.
  auto close = [&] {
    tbc->dismissViewControllerAnimated(false);
    settle();
  };

  screens::presentSharingScreen(
      *sharing, std::make_unique<screens::TweetComposeViewController>(*sharing, item),
      ui::NavigationStyle::kStyle2);
  shot("");
  close();

  screens::presentSharingScreen(*sharing,
                                std::make_unique<screens::FacebookViewController>(*sharing, item),
                                ui::NavigationStyle::kFacebook);
  if (auto* fb = presented<screens::FacebookViewController>(app)) {
    // Waits before setting the user, then showUser shows that user on the screen.
    waitUntilIdle([fb] { return fb->isLoading(); }, screen, settle);
    fb->composer().user = sharing::FacebookUser{"1", "Ann Example", ""};
    fb->showUser();
    fb->messageField()->insertText("The harbour before the boats go out.");
  }
  shot("");
  close();

  // The mail body wraps the text and the item's page URL in one HTML paragraph.
  sharing::MailComposeController mail;
  mail.subject = sharing::emailSubject("Ann");
  mail.body = "<html><body><p>" + sharing::emailBody("Ann", sharing->pageUrl(item)) +
              "<br /></p></body></html>";
  screens::presentSharingScreen(
      *sharing, std::make_unique<screens::MailComposeViewController>(*sharing, item, mail),
      ui::NavigationStyle::kStyle2);
  shot("");
  close();

  platform::GeoLocation here;
  here.latitude = 46.0511;
  here.longitude = 14.5051;
  screens::presentSharingScreen(
      *sharing,
      std::make_unique<screens::FoursquareViewController>(
          *sharing, here, "Check out this mission using the Kelvora' iPhone app!",
          sharing->environment().config.webUrl),
      ui::NavigationStyle::kFoursquare);
  // An extra settle before the picker is looked up.
  settle();
  if (auto* picker = presented<screens::FoursquareViewController>(app)) {
    waitUntilIdle([picker] { return picker->isLoading(); }, screen, settle);
    // Feeds a "venues/search" answer of three venues as if the platform had replied. The first
    // shot shows the list; chooseVenue(0) then picks the first venue for the check-in shot.
    picker->foursquereRequestDidFinish(
        "venues/search",
        {{"venues",
          {{{"id", "v1"}, {"name", "Old town square"}, {"location", {{"address", "Mestni trg 1"}}}},
           {{"id", "v2"}, {"name", "Dragon bridge"}, {"location", {{"address", "Resljeva 1"}}}},
           {{"id", "v3"},
            {"name", "Central market"},
            {"location", {{"address", "Pogacarjev trg"}}}}}}});
    shot("");
    picker->chooseVenue(0);
    shot("");
  }
  close();

  // The authorisation screen's callback always returns no value, so the screen stays on its first
  // page for the shot.
  screens::presentSharingScreen(
      *sharing,
      std::make_unique<screens::SocialAuthorizationViewController>(
          "Facebook", "https://www.facebook.com/dialog/oauth?client_id=000000000000000", nullptr,
          [](const std::string&) { return std::optional<std::string>(); }, nullptr),
      ui::NavigationStyle::kFacebook);
  shot("");
  close();
}

}  // namespace kv::desktop
