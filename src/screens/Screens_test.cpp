// The application's screens driven as a user would: through the window, by the texts on screen.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/AppKeys.h"
#include "app/GameManager.h"
#include "platform/Application.h"
#include "screens/CredentialsViewController.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/PanoramaLocalListViewController.h"
#include "screens/testing/TestAppEnvironment.h"
#include "service/api/ServiceNotifications.h"
#include "service/api/testing/APIClientTestSupport.h"
#include "store/ApplicationDefaults.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/Tag.h"
#include "store/User.h"
#include "ui/Keyboard.h"
#include "ui/NavigationController.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::screens {
namespace {

using namespace std::chrono_literals;

// A mission that answers when the test says so.
class FakeMission : public RemoteMission {
 public:
  // The test later looks up the mission record by this id and checks its title, so both values
  // must match those expectations.
  std::int64_t missionId() const override { return 9; }
  std::string title() const override { return "Old town"; }
  void submitMissionWithPanorama(store::Panorama& panorama, const service::Credentials&,
                                 Success success, Failure failure) override {
    // The callbacks are stored, not called, so the test decides when and how the upload ends;
    // submitted records which panorama the edit screen handed over.
    submitted = &panorama;
    success_ = std::move(success);
    failure_ = std::move(failure);
  }
  // std::exchange empties the stored callback before calling it, so each submission's callback
  // runs once and the next Submit tap stores a fresh pair.
  void succeed(MissionSubmissionResult r) { std::exchange(success_, nullptr)(r); }
  void fail(const service::ServiceError& e) { std::exchange(failure_, nullptr)(e); }

  store::Panorama* submitted = nullptr;

 private:
  Success success_;
  Failure failure_;
};

// Records, in order, every action type the detail controller reports when it finishes; the
// controller is given the pointer from weak, not this object.
class DetailResults : public PanoramaDetailDelegate {
 public:
  void panoramaDetailControllerDidFinishWithActionType(PanoramaLocalDetailViewController&,
                                                       int type) override {
    types.push_back(type);
  }
  std::vector<int> types;
  WeakFactory<PanoramaDetailDelegate> weak{this};
};

class ScreensTest : public service::testing::ServiceTest {
 protected:
  // Resetting the shared Application clears state that a test changed, such as the inactive state
  // set for the push test, before the app is launched again.
  ScreensTest() {
    platform::Application::shared().reset();
    paths_ = platform::Paths::underHome(tempPath());
    EXPECT_TRUE(paths_.ensureCreated());
  }
  // The driver was built from the app's window, so it is destroyed before the app that owns that
  // window.
  ~ScreensTest() override {
    screen_.reset();
    app_.reset();
  }

  // The same order as the destructor applies on a relaunch. paths_ and defaults_ are fixture
  // members that survive it, which is what lets a second launch skip the welcome screen.
  void launch() {
    screen_.reset();
    app_.reset();
    // The gallery tab lists the service's panoramas as soon as it shows.
    server().replyForPath("/mapi/panoramas/filter", {200, R"({"panoramas_count": 0})"});
    app_ = std::make_unique<app::AppDelegate>(testing::testAppEnvironment(
        paths_, platform::Config{}, loop(), notes(), defaults_, /*makeLocationSource=*/{}));
    app_->didFinishLaunchingWithOptions();
    // Startup work queued on the loop finishes before the driver starts reading the window.
    loop().runUntilIdle();
    screen_ = std::make_unique<ui::testing::ScreenDriver>(*app_->window());
  }
  // Launches past the welcome screen.
  void launchToGallery() {
    launch();
    // The welcome screen appears only on a first launch, so it is dismissed only when found. Tab 4
    // is the profile, whose root screen holds the local list that list() returns.
    if (screen_->find("ENJOY PANORAMAS")) tap("ENJOY PANORAMAS");
    app_->tabBarController()->selectViewControllerAtIndex(4);
    settle();
  }
  // Runs queued work first, then redraws the window, so what the driver reads matches the store.
  // Most helpers end with this step.
  void settle() {
    loop().runUntilIdle();
    app_->window()->refresh();
  }
  void tap(const std::string& text) {
    screen_->tap(text);
    settle();
  }
  store::Context& context() { return *app_->managedObjectContext(); }
  store::Panorama* addPanorama(const std::string& title, int minutesAgo, int state = 1) {
    auto* p = store::Panorama::createNewManagedObjectInContext(context());
    p->setTitle(title);
    p->setState(state);
    // The age sets the sort order: ages 30, 1 and 10 list as 1, 10, 30 minutes old, newest first.
    p->setDateCreated(std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo));
    // Saving and settling lets the list's observers pick up the new row before the caller checks
    // it.
    EXPECT_TRUE(context().save().ok());
    settle();
    return p;
  }
  PanoramaLocalListViewController* list() {
    return app_->tabBarController()->rootScreen<app::ProfileViewController>()->localList();
  }
  std::vector<std::string> rowTitles() {
    std::vector<std::string> out;
    // Only visible cells are read, so this reports what is drawn, not what the store holds.
    for (auto* cell : list()->tableView()->visibleCells()) out.push_back(cell->textLabel()->text());
    return out;
  }
  ui::RecordingAlertPresenter& alerts() { return screen_->alerts(); }
  // What the screens under test sent (the gallery tab's own list requests left out).
  std::vector<kv::testing::ReceivedRequest> requestsBesidesGallery() {
    auto all = server().requests();
    // With the gallery's own filter requests removed, an empty result means the screens under test
    // sent nothing.
    std::erase_if(all, [](const auto& r) { return r.path == "/mapi/panoramas/filter"; });
    return all;
  }
  ui::ViewController* top() { return app_->window()->topViewController(); }
  void signIn() {
    // The reply is queued before Login is tapped, so the next request, the login, receives it.
    server().replyNext(200, R"({"username": "Ann", "handle": "ann"})");
    ASSERT_TRUE(screen_->tap("Login"));
    ASSERT_TRUE(screen_->typeInto("Email", "ann@example.org"));
    ASSERT_TRUE(screen_->typeInto("Password", "secret"));
    tap("Done");
    // Dismissing the credentials screen waits for the reply, so the helper loops until that screen
    // is no longer on top.
    ASSERT_TRUE(runUntil([&] { return !dynamic_cast<CredentialsViewController*>(top()); }));
    settle();
  }

  platform::Paths paths_;
  platform::UserDefaults defaults_;
  std::unique_ptr<app::AppDelegate> app_;
  std::unique_ptr<ui::testing::ScreenDriver> screen_;
};

TEST_F(ScreensTest, FirstLaunchShowsTheWelcomeScreenOnce) {
  launch();
  ASSERT_TRUE(dynamic_cast<app::WelcomeViewController*>(top()));
  EXPECT_TRUE(screen_->showsText("SHOOT YOUR PANO"));
  tap("SHOOT YOUR PANO");
  EXPECT_FALSE(dynamic_cast<app::WelcomeViewController*>(top()));
  // Tapping the welcome button leaves the welcome screen and presents the camera exactly once.
  EXPECT_EQ(
      app_->tabBarController()->rootScreen<app::CameraViewController>()->cameraPresentations(), 1);
  // The relaunch reuses the same defaults, so the welcome screen must not return.
  launch();
  EXPECT_FALSE(dynamic_cast<app::WelcomeViewController*>(top()));
  EXPECT_FALSE(screen_->showsText("SHOOT YOUR PANO"));
}

TEST_F(ScreensTest, TabStripSwitchesPopsToRootAndKeepsSelectionUnderTheCamera) {
  launchToGallery();
  auto* tbc = app_->tabBarController();
  ASSERT_TRUE(screen_->showsText("PROFILE"));
  // Open a panorama's information, then tap the profile button again: back to the list.
  addPanorama("Harbour", 1);
  // The accessory button opens the panorama's information, where the title is shown upper-cased.
  list()->accessoryButtonTappedForRowWithIndexPath(*list()->tableView(), {0, 0});
  settle();
  ASSERT_TRUE(screen_->showsText("HARBOUR"));
  // Tapping the already selected profile tab pops its stack back to the root, which leaves a depth
  // of 1.
  screen_->tap(tbc->tabBar()->buttonAtIndex(4));
  settle();
  EXPECT_EQ(tbc->activeViewController()->depth(), 1u);
  // The camera button presents the camera; the profile button stays selected.
  screen_->tap(tbc->tabBar()->buttonAtIndex(2));
  EXPECT_EQ(tbc->rootScreen<app::CameraViewController>()->cameraPresentations(), 1);
  EXPECT_EQ(tbc->tabBar()->selectedIndex(), 4);
  // A push badge on the profile while another tab shows.
  screen_->tap(tbc->tabBar()->buttonAtIndex(1));
  // The badge count comes from the aps payload and shows while another tab is selected; returning
  // to the profile hides the view tagged 17 on its button.
  tbc->updateLocalPanoramasBadgeWithUserInfo({{"aps", {{"badge", 3}}}});
  settle();
  EXPECT_TRUE(screen_->showsText("3"));
  screen_->tap(tbc->tabBar()->buttonAtIndex(4));
  settle();
  EXPECT_FALSE(tbc->tabBar()->buttonAtIndex(4)->viewWithTag(17)->isVisibleInWindow());
}

// The cases show the order of checks. The second case also has an invalid email and a short
// password, yet only the mismatch is reported. So the order is required fields, then matching
// passwords, then email format, then password length.
TEST_F(ScreensTest, RegistrationRefusesEachInvalidInputWithItsMessage) {
  launchToGallery();
  list()->displayAction(kActionPublish);  // signed out: sign-in comes instead of the sheet
  settle();
  ASSERT_TRUE(dynamic_cast<CredentialsViewController*>(top()));
  const struct {
    const char* name;
    const char* email;
    const char* password;
    const char* verify;
    const char* message;
  } cases[] = {
      {"Ann", "", "secret1", "secret1", "Please fill in all required fields!"},
      {"Ann", "ann@example", "abc12", "abc99", "Please make sure both password fields match"},
      {"Ann", "ann@example", "secret1", "secret1",
       "The provided email address does not appear to be valid"},
      {"Ann", "ann@example.abcdefg", "secret1", "secret1",
       "The provided email address does not appear to be valid"},
      {"Ann", "ann@example.org", "abc12", "abc12",
       "Please choose a password that is at least 6 characters long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (const char* field : {"Name", "Email", "Password", "Verify"}) {
      auto* f = dynamic_cast<ui::TextField*>(screen_->find(field));
      ASSERT_NE(f, nullptr) << field;
      // Every field is cleared first, so a value left by the previous case cannot satisfy or fail
      // this one.
      f->setText("");
    }
    ASSERT_TRUE(screen_->typeInto("Name", c.name));
    // An empty email is left untyped, so the field stays empty for the required-field case.
    if (*c.email) {
      ASSERT_TRUE(screen_->typeInto("Email", c.email));
    }
    ASSERT_TRUE(screen_->typeInto("Password", c.password));
    // Return in Password moves the focus to Verify. insertText then types into that focused field,
    // which checks the focus chain rather than the driver's field lookup.
    screen_->pressReturn();  // Next: on to the verification field
    ASSERT_TRUE(dynamic_cast<ui::TextField*>(screen_->find("Verify"))->isFirstResponder());
    dynamic_cast<ui::TextField*>(screen_->find("Verify"))->insertText(c.verify);
    screen_->pressReturn();  // Done: submits
    settle();
    ASSERT_NE(alerts().top(), nullptr);
    EXPECT_EQ(alerts().top()->title(), "Incorrect credentials");
    EXPECT_EQ(alerts().top()->message(), c.message);
    // Dismissing each alert makes the next case's alert the top one.
    alerts().tapButton(0);
  }
  // Validation fails on the device in every case, so no request reaches the service.
  EXPECT_TRUE(requestsBesidesGallery().empty());
  // Switching to sign-in keeps e-mail and password and drops the other rows.
  ASSERT_TRUE(screen_->tap("Login"));
  EXPECT_EQ(screen_->find("Name"), nullptr);
  EXPECT_EQ(dynamic_cast<ui::TextField*>(screen_->find("Email"))->text(), "ann@example.org");
  ASSERT_TRUE(screen_->tap("Register"));
  EXPECT_EQ(dynamic_cast<ui::TextField*>(screen_->find("Name"))->text(), "Ann");
}

TEST_F(ScreensTest, SignInReachesTheServiceAndReopensTheInterruptedSheet) {
  launchToGallery();
  addPanorama("Harbour", 1);
  ASSERT_TRUE(screen_->swipeRow(list()->tableView(), {0, 0}));
  // The first swipe action publishes; while signed out, it opens the credentials screen instead.
  tap("action0");  // publish, signed out
  ASSERT_TRUE(dynamic_cast<CredentialsViewController*>(top()));
  bool announced = false;
  // The observer reads the current user at the moment of the notification, so it proves the user
  // is stored before success is announced.
  auto sub = notes().observe(service::kLoginCredentialsSucceededNotification, [&](auto&) {
    announced = app_->applicationDefaults()->currentUser() != nullptr;
  });
  signIn();
  EXPECT_TRUE(announced);
  EXPECT_EQ(requestsBesidesGallery().at(0).target, "/mapi/users/login");
  EXPECT_FALSE(dynamic_cast<CredentialsViewController*>(top()));
  ASSERT_NE(alerts().top(), nullptr);
  // After sign-in, the publish sheet that sign-in interrupted is shown again.
  EXPECT_EQ(alerts().top()->title(), "Upload panorama to Kelvora?");
}

TEST_F(ScreensTest, GalleryListsNewestFirstAndFollowsTheStore) {
  launchToGallery();
  EXPECT_TRUE(list()->placeholder()->isVisibleInWindow());
  addPanorama("Old pier", 30);
  addPanorama("Harbour", 1);
  auto* middle = addPanorama("Market", 10);
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Harbour", "Market", "Old pier"}));
  EXPECT_FALSE(list()->placeholder()->isVisibleInWindow());
  // Count labels redraw only after a pause, so the clock moves on 1 s before the header is read.
  loop().advance(1s);                    // the list on screen redraws its counts after a pause
  EXPECT_TRUE(screen_->showsText("3"));  // the header's count
  // A state change redraws the row: queued shows the progress strip.
  middle->setState(-2);
  settle();
  EXPECT_NE(list()->tableView()->cellForRowAtIndexPath({0, 1})->viewWithIdentifier("cancelUpload"),
            nullptr);
}

TEST_F(ScreensTest, UnpublishedListTellsAnEmptyGalleryFromOneWithEverythingPublished) {
  launchToGallery();
  auto* profile = app_->tabBarController()->rootScreen<app::ProfileViewController>();
  profile->setListType(app::ProfileViewController::ListType::kLocalUnpublished);
  settle();
  // rfind with position 0 tests a prefix: the placeholder must begin with the no-panoramas text.
  EXPECT_EQ(list()->placeholder()->text().rfind("You haven't created any panoramas yet.", 0), 0u);
  // State 5 is published. The explicit reload then shows the placeholder switching to the "none
  // unpublished" wording while the list stays empty.
  addPanorama("Harbour", 1, 5);  // published: not in this list
  list()->loadPanoramas();
  EXPECT_EQ(list()->tableView()->totalRowCount(), 0);
  EXPECT_EQ(list()->placeholder()->text().rfind("You don't have any unpublished panoramas", 0),
            0u);
  addPanorama("Market", 2, 1);
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Market"});
}

TEST_F(ScreensTest, ProfileCountsUnpublishedPanoramasLiveBeforeThatListIsOpened) {
  launchToGallery();
  auto* profile = app_->tabBarController()->rootScreen<app::ProfileViewController>();
  auto* button = dynamic_cast<ui::Button*>(profile->view()->viewWithIdentifier("Local only"));
  ASSERT_NE(button, nullptr);
  // States 1 and -2 count as unpublished and 5 does not, giving 2 once the 1 s redraw pause has
  // passed.
  addPanorama("Harbour", 1, 5);
  auto* market = addPanorama("Market", 2, 1);
  addPanorama("Pier", 3, -2);
  loop().advance(1s);
  EXPECT_EQ(button->title(), "2");
  // Publishing Market and saving drops the live count to 1 without opening the list.
  market->setState(5);  // published meanwhile
  ASSERT_TRUE(context().save().ok());
  loop().advance(1s);
  EXPECT_EQ(button->title(), "1");
  profile->setListType(app::ProfileViewController::ListType::kLocalUnpublished);
  settle();
  // Opening the unpublished list leaves only Pier, and the button's count agrees with it.
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Pier"});
  EXPECT_EQ(button->title(), "1");
}

TEST_F(ScreensTest, ProfileCountsAPanoramaAddedJustBeforeTheProfileIsLeft) {
  launchToGallery();
  auto* tbc = app_->tabBarController();
  auto* profile = tbc->rootScreen<app::ProfileViewController>();
  auto* all = dynamic_cast<ui::Button*>(profile->view()->viewWithIdentifier("Panoramas"));
  ASSERT_NE(all, nullptr);
  // The tab is left before the count's redraw pause ends; the pending count must still be drawn
  // after returning.
  addPanorama("Harbour", 1);  // its count waits to be drawn with the next changes
  screen_->tap(tbc->tabBar()->buttonAtIndex(1));
  settle();
  screen_->tap(tbc->tabBar()->buttonAtIndex(4));
  loop().advance(1s);
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Harbour"});
  EXPECT_EQ(all->title(), "1");
}

TEST_F(ScreensTest, RowMenuDeletesThroughTheSyncManager) {
  launchToGallery();
  auto* p = addPanorama("Harbour", 1, 5);
  // A service id on a published panorama makes the delete prompt mention removal from the service.
  p->setPanoramaId(77);
  ASSERT_TRUE(context().save().ok());
  ASSERT_TRUE(screen_->swipeRow(list()->tableView(), {0, 0}));
  tap("action2");
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(),
            "Do you want to delete this panorama?\nThis will also remove your panorama from "
            "Kelvora.");
  alerts().tapButton("Delete");
  settle();
  // Deletion sets a deletion date on the object rather than removing it, and the list hides the
  // row.
  EXPECT_TRUE(p->dateDeleted().has_value());
  EXPECT_TRUE(rowTitles().empty());
}

TEST_F(ScreensTest, ShareOfAnUnpublishedPanoramaAsksToUploadFirst) {
  launchToGallery();
  auto* p = addPanorama("Harbour", 1, 1);
  // Publishing while signed out opens the credentials screen, which signIn then completes; sharing
  // needs a signed-in user.
  list()->displayAction(kActionPublish);
  settle();
  signIn();
  list()->openDetail(0, false);
  settle();
  auto* detail = dynamic_cast<PanoramaLocalDetailViewController*>(top());
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(screen_->showsText("HARBOUR"));
  tap("Share");
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(), "Share");
  alerts().tapButton("Email");
  settle();
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(), "To share a panorama you first need to upload it to Kelvora.");
  alerts().tapButton("Upload");
  settle();
  // Choosing Upload flags the panorama to be shared automatically and queues it (state -2).
  EXPECT_TRUE(p->automaticShare());
  EXPECT_EQ(p->state(), -2);
}

TEST_F(ScreensTest, EditAndTagsSaveThroughTheirOwnContextAndMergeIntoTheGallery) {
  launchToGallery();
  auto* p = addPanorama("Harbour", 1);
  list()->accessoryButtonTappedForRowWithIndexPath(*list()->tableView(), {0, 0});
  settle();
  tap("Edit");
  auto* title = dynamic_cast<ui::TextField*>(screen_->find("Title"));
  ASSERT_NE(title, nullptr);
  title->setText("");
  ASSERT_TRUE(screen_->typeInto("Title", "Harbour at dawn"));
  tap("Add tags");
  // Done with an empty tag is refused with an alert, and no tag is added.
  tap("Done");  // empty tag
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(), "Empty field");
  alerts().tapButton(0);
  ASSERT_TRUE(screen_->typeInto("Tag", "sea"));
  tap("Done");
  EXPECT_TRUE(screen_->showsText("sea"));
  // Nothing reached the gallery's context before Save.
  EXPECT_EQ(p->title(), "Harbour");
  EXPECT_TRUE(p->tags().empty());
  tap("Save");
  EXPECT_EQ(p->title(), "Harbour at dawn");
  ASSERT_EQ(p->tags().size(), 1u);
  EXPECT_EQ(p->tags()[0]->title(), "sea");
  EXPECT_TRUE(screen_->showsText("HARBOUR AT DAWN"));
  EXPECT_TRUE(screen_->showsText("sea"));
}

TEST_F(ScreensTest, PushNoticeInTheBackgroundOpensThePanorama) {
  launchToGallery();
  list()->displayAction(kActionPublish);
  settle();
  signIn();
  auto* p = addPanorama("Harbour", 1, 5);
  p->setPanoramaId(42);
  p->setUser(app_->applicationDefaults()->currentUser());
  ASSERT_TRUE(context().save().ok());
  // With the app inactive, a notice whose image_id matches a panorama owned by the current user
  // opens that panorama's detail.
  platform::Application::shared().setState(platform::ApplicationState::kInactive);
  app_->didReceiveRemoteNotification({{"image_id", 42}, {"aps", {{"badge", 1}}}});
  settle();
  auto* detail = dynamic_cast<PanoramaLocalDetailViewController*>(top());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->panorama(), p);
}

TEST_F(ScreensTest, MissionDetailLeadsToSubmitWhichRecordsTheMissionOnlyOnSuccess) {
  launchToGallery();
  auto* p = addPanorama("Harbour", 1, 5);
  auto mission = std::make_shared<FakeMission>();
  DetailResults results;
  // The mission screens push the detail onto their own (not full-screen) stack.
  auto detail = makeLocalDetailViewController(list()->collaborators(), p, mission);
  detail->setDelegate(results.weak.get());
  auto nav = std::make_unique<ui::NavigationController>(std::move(detail));
  auto* stack = nav.get();
  app_->tabBarController()->presentViewController(std::move(nav), false);
  settle();
  EXPECT_TRUE(screen_->showsText("Cancel"));
  EXPECT_TRUE(stack->isToolbarHidden());
  tap("Next");
  auto* edit = dynamic_cast<PanoramaLocalEditViewController*>(stack->topViewController());
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->editType(), 2);
  EXPECT_NE(&edit->context(), &context());
  EXPECT_TRUE(screen_->showsText("Submit"));
  EXPECT_FALSE(screen_->showsText("Save"));
  dynamic_cast<ui::TextField*>(screen_->find("Title"))->setText("");
  ASSERT_TRUE(screen_->typeInto("Title", "Harbour at dawn"));

  // The overlay follows the upload; a failure reports the error and changes nothing.
  tap("Submit");
  ASSERT_EQ(mission->submitted, edit->panorama());
  ASSERT_NE(edit->progressHUD(), nullptr);
  EXPECT_TRUE(screen_->showsText("Submitting"));
  // Progress set on the edited panorama while the upload runs is mirrored by the overlay.
  edit->panorama()->setState(-1);
  edit->panorama()->setProgress(0.4);
  EXPECT_DOUBLE_EQ(edit->progressHUD()->progress(), 0.4);
  mission->fail(service::ServiceError(
      service::kServiceErrorDomain, 500,
      {{"error", {{"title", "Mission closed"}, {"message", "Try another one."}}}}));
  settle();
  // A failure removes the overlay, stays on the edit screen, shows the service's error title and
  // leaves the gallery's panorama and the delegate untouched.
  EXPECT_EQ(edit->progressHUD(), nullptr);
  EXPECT_EQ(stack->topViewController(), edit);
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(), "Mission closed");
  alerts().tapButton(0);
  EXPECT_EQ(p->title(), "Harbour");
  EXPECT_TRUE(results.types.empty());

  // Success: the edit context is saved into the gallery's with the mission's record, the game
  // gets the ranking and the reward, and the screens are told to close.
  std::vector<std::string> banners;
  auto bannerSub = notes().observe(app::kShowBannerNotification, [&](const auto& n) {
    banners.push_back(n.userInfo.is_object() ? n.userInfo.value("title", "") : "");
  });
  tap("Submit");
  // The result carries the mission id 9, a ranking and a reward. The reward's title is what the
  // banner observer must see once.
  mission->succeed({9, {{"rank", 3}}, {{"type", 2}, {"title", "Explorer"}}});
  settle();
  EXPECT_EQ(p->title(), "Harbour at dawn");
  auto missions = store::Queries::missionsWithId(context(), 9);
  ASSERT_TRUE(missions.ok());
  ASSERT_EQ(missions->size(), 1u);
  EXPECT_EQ(missions->front()->title(), "Old town");
  // Success merges the edit into the gallery's context and creates exactly one mission record
  // linked to the panorama.
  EXPECT_EQ(missions->front()->panoramas(), std::vector<store::Panorama*>{p});
  EXPECT_EQ(banners, std::vector<std::string>{"Explorer"});  // the game shows the reward
  // The delegate hears type 2 once, telling the mission screens to close.
  EXPECT_EQ(results.types, std::vector<int>{2});
}

TEST_F(ScreensTest, EditScreenMakesRoomForTheKeyboardWhileATextFieldHasTheFocus) {
  launchToGallery();
  addPanorama("Harbour", 1);
  list()->accessoryButtonTappedForRowWithIndexPath(*list()->tableView(), {0, 0});
  settle();
  tap("Edit");
  auto* edit = top();
  auto* table = dynamic_cast<ui::TableView*>(edit->view()->subviews().front());
  ASSERT_NE(table, nullptr);
  // Keyboard height is shared static state, so the test restores 216 at its end for later tests.
  ui::Keyboard::setHeight(216);
  int hides = 0;
  auto sub = ui::Keyboard::observe([&](bool shown, double) { hides += shown ? 0 : 1; });
  ASSERT_TRUE(screen_->tap("Title"));
  // The room grows with the keyboard's slide: a quarter of a second, quick first.
  loop().advance(128ms);
  EXPECT_GT(table->bottomInset(), 236 / 2.0);
  EXPECT_LT(table->bottomInset(), 236);
  loop().advance(200ms);
  EXPECT_DOUBLE_EQ(table->bottomInset(), 236);
  // Return moves the focus to the description: the keyboard stays up, the room stays.
  screen_->pressReturn();
  EXPECT_EQ(hides, 0);
  EXPECT_DOUBLE_EQ(table->bottomInset(), 236);
  ui::TextField::endEditing();
  EXPECT_EQ(hides, 1);
  loop().advance(300ms);
  EXPECT_DOUBLE_EQ(table->bottomInset(), 0);
  // A host with a hardware keyboard covers nothing.
  ui::Keyboard::setHeight(0);
  ASSERT_TRUE(screen_->tap("Title"));
  EXPECT_DOUBLE_EQ(table->bottomInset(), 0);
  ui::TextField::endEditing();
  ui::Keyboard::setHeight(216);
}

TEST_F(ScreensTest, RewardBannersShowInTheBarOfTheScreenOnTop) {
  launchToGallery();
  addPanorama("Harbour", 1);
  // A form (style 2) presented over the tabs shows the banner in its own bar for 10 s.
  list()->accessoryButtonTappedForRowWithIndexPath(*list()->tableView(), {0, 0});
  settle();
  tap("Edit");
  auto* form =
      dynamic_cast<ui::NavigationController*>(app_->tabBarController()->presentedViewController());
  ASSERT_NE(form, nullptr);
  // On a form presented over the tabs, the banner goes into the form's own bar, and the tab bar
  // controller's banner title stays empty.
  notes().post(app::kShowBannerNotification, nullptr, {{"type", 1}, {"title", "Explorer"}});
  settle();
  ASSERT_NE(form->banner(), nullptr);
  EXPECT_TRUE(form->banner()->isVisibleInWindow());
  EXPECT_TRUE(screen_->showsText("Explorer"));
  EXPECT_EQ(app_->tabBarController()->bannerTitle(), "");
  // Rebuilding the bars while the banner shows must keep the banner as the last, topmost subview.
  form->refreshBars();  // a bar rebuilt while the banner shows keeps it on top
  EXPECT_EQ(form->navigationBar()->subviews().back(), form->banner());
  // The banner is removed after 10 s.
  loop().advance(10s);
  settle();
  EXPECT_EQ(form->banner(), nullptr);
  EXPECT_FALSE(screen_->showsText("Explorer"));
  tap("Cancel");

  // The full-screen viewer (style 1) brings its faded bars back for the banner.
  list()->openDetail(0, false);
  settle();
  auto* viewer =
      dynamic_cast<ui::NavigationController*>(app_->tabBarController()->presentedViewController());
  ASSERT_NE(viewer, nullptr);
  dynamic_cast<PanoramaLocalDetailViewController*>(viewer->topViewController())
      ->toggleBarVisibility();
  loop().advance(1s);
  ASSERT_EQ(viewer->navigationBar()->alpha(), 0);
  notes().post(app::kShowBannerNotification, nullptr, {{"type", 2}, {"title", "Collector"}});
  loop().advance(1s);
  settle();
  EXPECT_EQ(viewer->navigationBar()->alpha(), 1);
  EXPECT_TRUE(screen_->showsText("Collector"));
}

}  // namespace
}  // namespace kv::screens
