// kelvora-desktop: the application in a desktop window. The same application delegate and launch
// sequence as the command line, on the same home directory and store, drawn by Qt; or, with
// --screenshots, every screen rendered offscreen to PNG files and checked for text that does not
// fit and controls outside their frame.
#include <cxxabi.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>

#include "Canvas.h"
#include "Painter.h"
#include "RemoteTour.h"
#include "Scratch.h"
#include "SharingTour.h"
#include "Shooting.h"
#include "ViewerLayer.h"
#include "Walkthrough.h"
#include "app/AppHost.h"
#include "app/AppKeys.h"
#include "platform/Application.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/PanoramaLocalListViewController.h"
#include "screens/Sharing.h"
#include "screens/WebPages.h"
#include "ui/Keyboard.h"
#include "ui/NavigationController.h"
#include "ui/testing/ScreenDriver.h"
#ifdef KV_HAVE_VIEWER_WIDGET
#include "viewing/qt/PanoramaWidget.h"
#endif

namespace {

using kv::ui::Rect;

// The drawn screen's bounds in points for each idiom; applyIdiom hands one of them to the ui layer
// as its screen bounds.
constexpr Rect kPhone{0, 0, 375, 667};
constexpr Rect kTablet{0, 0, 768, 1024};

// Prints to stdout when status is 0 (help was asked for) and to stderr otherwise. It returns
// status so callers can write `return usage(2)` or `std::exit(usage(2))`.
int usage(int status) {
  std::fprintf(status ? stderr : stdout,
               "usage: kelvora-desktop [--home DIR] [--idiom phone|tablet] [--scene FILE.jpg]\n"
               "                       [--simulate] [--walk STEPS --walk-shots DIR]\n"
               "       kelvora-desktop --screenshots DIR [--idiom phone|tablet]\n"
               "Opens Kelvora in a window of phone (or tablet) size. --home DIR (or KELVORA_HOME)\n"
               "keeps the application's files under DIR. --screenshots renders every screen\n"
               "offscreen to DIR/<Screen>-<idiom>.png, with sample panoramas in a scratch store,\n"
               "and fails when a screen has text that does not fit or a control outside its\n"
               "frame.\n"
               "The camera tab shoots on a simulated phone in a 360-degree scene (--scene: an\n"
               "equirectangular JPEG; default: the street scene): drag, the wheel or the arrow\n"
               "keys turn it, or with --simulate a scripted person turns it. The phone stands\n"
               "at the scene's GPS position (from its Exif; the default scene and scenes without\n"
               "one: Ljubljana), which is the shot's place unless the desktop's location service\n"
               "or a configured \"latitude\"/\"longitude\" gives one.\n"
               "--walk plays a steps file on the window as a user would and writes a screenshot\n"
               "of each step to DIR (scripts/walkthrough runs it with a service and a display).\n");
  return status;
}

// Demangles the dynamic type of vc, falling back to the raw type name when demangling fails. It
// keeps only what follows the last "::", so "kv::app::ProfileViewController" gives
// "ProfileViewController". Screenshot files are named from these names.
std::string className(const kv::ui::ViewController& vc) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(vc).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(vc).name();
  // __cxa_demangle returns malloc'd memory, so free releases it; when demangling fails the pointer
  // is null and free does nothing.
  std::free(name);
  const auto colon = out.rfind("::");
  return colon == std::string::npos ? out : out.substr(colon + 2);
}

// Prefers the images installed next to the executable's prefix; otherwise it uses the path
// compiled in from KV_SOURCE_DIR, which is not checked.
QString artworkDirectory() {
  // Installed: <prefix>/share/kelvora/images; in the build tree: the source's resources.
  const QString installed = QCoreApplication::applicationDirPath() + "/../share/kelvora/images";
  if (QDir(installed).exists()) return installed;
  return QStringLiteral(KV_SOURCE_DIR "/resources/images");
}

// Sets the idiom in three places that must agree: the ui layer's idiom, its screen bounds and the
// platform Application's idiom. main calls this before the QApplication exists and before either
// the tour or the window starts.
void applyIdiom(bool tablet) {
  kv::ui::setCurrentIdiom(tablet ? kv::ui::Idiom::kTablet : kv::ui::Idiom::kPhone);
  kv::ui::setScreenBounds(tablet ? kTablet : kPhone);
  kv::platform::Application::shared().setIdiom(tablet ? kv::platform::UserInterfaceIdiom::kPad
                                                      : kv::platform::UserInterfaceIdiom::kPhone);
}

// The mission of the screenshot tour: it never answers.
class TourMission : public kv::screens::RemoteMission {
 public:
  // Fixed id and title shown on the mission screens. Submitting does nothing and calls neither
  // Success nor Failure, so the mission flow stays on its own screens.
  std::int64_t missionId() const override { return 1; }
  std::string title() const override { return "Old town"; }
  void submitMissionWithPanorama(kv::store::Panorama&, const kv::service::Credentials&, Success,
                                 Failure) override {}
};

// The screenshot tour: each screen as a user reaches it.
int screenshots(const std::string& dir, bool tablet) {
  // A touch keyboard covers the bottom of the window; pages never reach a real browser.
  kv::ui::Keyboard::setHeight(tablet ? 264 : 216);
  std::vector<std::string> pagesOpened;
  // Records every address a page would open and returns true, so each page counts as opened
  // without a browser.
  kv::screens::WebPages pages(kv::platform::Config{}, [&pagesOpened](const std::string& url) {
    pagesOpened.push_back(url);
    return true;
  });
  // The opener holds `pages` by reference, so it is reset to nullptr before the function returns
  // and `pages` is destroyed.
  kv::ui::WebView::setPageOpener([&pages](const std::string& url) { return pages.open(url); });
  QDir().mkpath(QString::fromStdString(dir));
  // A temporary home, removed when the function returns, so the tour's store and files never touch
  // the user's own home.
  QTemporaryDir scratch;
  auto paths = kv::platform::Paths::underHome(scratch.path().toStdString());
  kv::platform::Config config;
  // The platforms' addresses point where nothing listens: the tour never reaches a service.
  std::filesystem::create_directories(paths.config);
  // The file is written before the host is created; the temporary ofstream is flushed and closed
  // at the end of this statement.
  std::ofstream(paths.config / "config.json")
      << R"({"facebookUrl": "https://127.0.0.1:9/facebook/", "twitterUrl": )"
      << R"("https://127.0.0.1:9/twitter/", "foursquareUrl": "https://127.0.0.1:9/foursquare/"})";
  auto host = kv::app::AppHost::create(paths, config);
  if (!host) {
    std::cerr << "kelvora-desktop: " << host.error().message << "\n";
    return 1;
  }
  // The host is launched without becoming active (false), as the tour drives everything itself.
  auto& app = (*host)->delegate();
  (*host)->launch(nullptr, false);
  kv::ui::Window& window = *app.window();
  // Finds views by their text and taps them. Its alert list also feeds the canvas, so an alert on
  // show is drawn over the screen in the shot.
  kv::ui::testing::ScreenDriver screen(window);
  kv::desktop::Artwork art(artworkDirectory());
  art.setSynchronousDecoding(true);  // each shot shows its thumbnails
  kv::desktop::Canvas canvas(window, (*host)->mainLoop(), art,
                             [&screen] { return screen.alerts().top(); });
  // Offscreen Qt has no OpenGL: GL views show the renderer's picture from an offscreen context.
  kv::desktop::ViewerLayer viewer((*host)->mainLoop(), nullptr);
  // Each shot is rendered at twice the point size. The GL picture for a 300×200-point view is
  // requested at 600×400 pixels to match.
  constexpr double kShotScale = 2;
  canvas.painter().setGlDrawer([&viewer](QPainter& p, kv::ui::GLView& gl, const QRectF& r) {
    const QImage picture = viewer.picture(gl, (r.size() * kShotScale).toSize());
    // When the viewer has no picture for this view, returning false tells the painter nothing was
    // drawn.
    if (picture.isNull()) return false;
    p.drawImage(r, picture);
    return true;
  });
  const std::string idiom = tablet ? "tablet" : "phone";
  int problems = 0, shots = 0;
  // Runs every queued main-loop task until idle, then refreshes the window, so state changes
  // posted as tasks show up before a shot.
  auto settle = [&] {
    (*host)->mainLoop().runUntilIdle();
    window.refresh();
  };
  // An empty name means the class of the top view controller. The file is DIR/<name>-<idiom>.png.
  // A failed write and every problem the painter reports each add one to problems, and shots
  // counts every attempt, including failed writes.
  auto shot = [&](std::string name) {
    settle();
    if (name.empty()) name = className(*window.topViewController());
    const std::string file = dir + "/" + name + "-" + idiom + ".png";
    if (!canvas.render(kShotScale).save(QString::fromStdString(file))) {
      std::cerr << "kelvora-desktop: cannot write " << file << "\n";
      ++problems;
    }
    ++shots;
    for (const auto& p : canvas.painter().problems(window)) {
      std::cerr << name << "-" << idiom << ": " << p << "\n";
      ++problems;
    }
  };

  shot("");  // the welcome screen of the first launch
  // Leaves the welcome screen first; the six scratch panoramas are added afterwards, so the later
  // screens show a filled gallery.
  screen.tap("ENJOY PANORAMAS");
  kv::desktop::addScratchPanoramas(*app.managedObjectContext(), 6, true);
  auto* tbc = app.tabBarController();
  // Tabs 0 and 3, each shot under its top controller's class name.
  for (int tab : {0, 3}) {
    tbc->selectViewControllerAtIndex(tab);
    shot("");
  }
  // Explore: a sample feed's pins around Ljubljana (no service here, so the tiles are the grid),
  // clustered where they would overlap; then the list.
  {
    auto* explore = tbc->rootScreen<kv::app::ExploreViewController>();
    // The sample feed is handed to the explore screen before its tab is selected.
    explore->setExploreFeed(kv::desktop::scratchExploreFeed());
    tbc->selectViewControllerAtIndex(1);
    settle();
    while (screen.alerts().top()) screen.alerts().tapButton(0);  // no position to centre on
    auto* content = explore->screen();
    // A fixed region centred at 46.06, 14.5, spanning 0.16 degrees each way. Items are loaded and
    // settled before regionDidChange, so clusters are formed from pins already loaded.
    content->clusters().setRegion({46.06, 14.5}, {0.16, 0.16}, false);
    content->controller().loadItems();
    settle();
    content->clusters().regionDidChange(false);
    // A real sleep, because settling the main loop does not wait out the slide; the wall-clock
    // time must pass before the shot.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the pins' slides end
    shot("");
    if (!tablet) {  // a tablet shows the list beside the map
      content->setDisplayType(kv::explore::ExploreController::DisplayType::kList);
      // The "-list" suffix keeps this shot from overwriting the map shot, which carries the same
      // class name.
      shot(className(*window.topViewController()) + "-list");
      content->setDisplayType(kv::explore::ExploreController::DisplayType::kMap);
    }
  }
  tbc->selectViewControllerAtIndex(4);
  // A badge count is set directly so the profile tab shows a badge in the shot.
  tbc->updateLocalPanoramasBadgeWithCount(2);
  shot("");  // the profile with the local gallery
  auto* profile = tbc->rootScreen<kv::app::ProfileViewController>();
  auto* list = profile->localList();
  // Swipes row 1 of section 0 to reveal its menu.
  screen.swipeRow(list->tableView(), {0, 1});
  shot(className(*list));  // a row's menu: publish, share, delete
  // The revealed row is closed so it does not appear in later shots of the same list.
  list->tableView()->closeRevealedRow();
  profile->setListType(kv::app::ProfileViewController::ListType::kLocalUnpublished);
  screen.swipeRow(profile->localList()->tableView(), {0, 0});
  // "action2" is matched as a control's identifier; tapping it brings up the delete sheet shot
  // next.
  screen.tap("action2");
  shot(className(*profile->localList()));  // the delete sheet
  // Cancel closes the sheet without deleting, so the panoramas stay for the screens that follow.
  screen.alerts().tapButton("Cancel");
  profile->setListType(kv::app::ProfileViewController::ListType::kLocalPanoramas);
  // Read again after setListType rather than reusing the pointer taken before the type changed.
  list = profile->localList();
  list->openDetail(1, false);
  shot("");
  // The detail is dismissed and the loop settled before the next row is used.
  tbc->dismissViewControllerAnimated(false);
  settle();
  list->accessoryButtonTappedForRowWithIndexPath(*list->tableView(), {0, 0});
  shot("");
  screen.tap("Edit");
  shot("");
  screen.tap("Title");  // the keyboard comes up
  shot(className(*window.topViewController()) + "-keyboard");
  // Ends editing so the keyboard is gone from the shots that follow.
  kv::ui::TextField::endEditing();
  (*host)->notes().post(kv::app::kShowBannerNotification, nullptr,
                        {{"type", 2}, {"title", "Reward: Explorer badge"}});
  // The banner is shot over the current screen under its own suffix.
  shot(className(*window.topViewController()) + "-banner");
  screen.tap("Add tags");
  screen.typeInto("Tag", "sunrise");
  shot("");
  screen.tap("Back");
  screen.tap("Cancel");
  settle();
  // The form is presented and settled before typing, so the fields exist when typed into.
  tbc->presentCredentialsModally();
  settle();
  screen.typeInto("Name", "Ann Example");
  screen.typeInto("Email", "ann@example.org");
  shot("");
  // The agreement link is matched by its identifier. The recording page opener above takes the
  // address instead of a browser.
  screen.tap("membershipAgreement");
  // Named explicitly, since this shot is not taken to stand for the top controller's class.
  shot("WebView");  // the agreement opens in the browser
  tbc->dismissViewControllerAnimated(false);
  settle();
  // A panorama on its way to a mission: the detail with Next, then the edit screen with Submit.
  {
    // The mission never answers, so Next and the edit screen stay on show for the shots.
    auto mission = std::make_shared<TourMission>();
    auto detail = kv::screens::makeLocalDetailViewController(list->collaborators(),
                                                             list->panoramaAt(0), mission);
    // The detail is wrapped in its own navigation controller and presented without animation. The
    // "-mission" suffix keeps these shots apart from the earlier detail and edit shots of the same
    // classes.
    tbc->presentViewController(std::make_unique<kv::ui::NavigationController>(std::move(detail)),
                               false);
    shot(className(*window.topViewController()) + "-mission");
    screen.tap("Next");
    shot(className(*window.topViewController()) + "-mission");
    tbc->dismissViewControllerAnimated(false);
    settle();
  }
  // The remaining tours share settle and shot, so their files land in the same directory and their
  // problems are counted in the same total.
  kv::desktop::shootingScreenshots(*tbc, screen, settle, shot, (*host)->userDefaults(),
                                   paths.documents);
  kv::desktop::remoteScreensTour(app, screen, shot, settle);
  kv::desktop::sharingScreensTour(app, screen, shot, settle);
  (*host)->notes().post(kv::app::kShowBannerNotification, nullptr,
                        {{"type", 1}, {"title", "Explorer badge: 5 panoramas published"}});
  // Back to tab 0 with the banner posted above, shot under the tab bar controller's class name.
  tbc->selectViewControllerAtIndex(0);
  shot(className(*tbc));
  // The summary line goes to stdout; problems alone decide the exit status.
  std::cout << shots << " screens written to " << dir << ", " << problems << " problem(s)\n";
  kv::ui::WebView::setPageOpener(nullptr);
  (*host)->terminate();
  return problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Unset options keep their defaults: no home means the default or KELVORA_HOME, and no
  // --screenshots means the window.
  std::optional<std::string> home, shotsDir, walkSteps;
  // With no --walk-shots, walk screenshots go to "walkthrough" relative to the current directory.
  std::string walkShots = "walkthrough";
  std::string sceneFile;
  bool tablet = false, scripted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the option's value and advances i past it. A missing value exits at once with the
    // usage text and status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage(2));
      return argv[++i];
    };
    // Help returns 0 at once, even after other options.
    if (a == "--help" || a == "-h") return usage(0);
    if (a == "--home") {
      home = value();
    } else if (a == "--scene") {
      sceneFile = value();
    } else if (a == "--simulate") {
      scripted = true;
    } else if (a == "--walk") {
      walkSteps = value();
    } else if (a == "--walk-shots") {
      walkShots = value();
    } else if (a == "--screenshots") {
      shotsDir = value();
    } else if (a == "--idiom") {
      const std::string v = value();
      // Only "phone" and "tablet" are accepted; anything else prints the usage text and returns 2.
      if (v != "phone" && v != "tablet") return usage(2);
      tablet = v == "tablet";
    } else {
      std::fprintf(stderr, "kelvora-desktop: unknown option %s\n", a.c_str());
      return usage(2);
    }
  }
  if (!home) {
    // The environment is used only when --home was not given and the variable is non-empty.
    if (const char* env = std::getenv("KELVORA_HOME"); env && *env) home = env;
  }
  // The idiom is set before the QApplication exists, so both the tour and the window use it.
  applyIdiom(tablet);
#ifdef KV_HAVE_VIEWER_WIDGET
  kv::viewing::useGlesSurfaceFormat();  // the renderer's widget and the window share GLES 2
#endif
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Kelvora");
  QApplication::setDesktopFileName("kelvora-desktop");
  // The screenshot tour returns here, before any config is loaded; --home, --scene, --simulate and
  // --walk do not reach it.
  if (shotsDir) return screenshots(*shotsDir, tablet);

  // An absent home lets Paths choose its default location.
  auto paths = kv::platform::Paths::resolve(home);
  // A configuration that fails to load stops the application with status 1 before anything is
  // created.
  auto config = kv::platform::Config::load(paths.config / "config.json");
  if (!config) {
    std::fprintf(stderr, "kelvora-desktop: configuration: %s\n", config.error().message.c_str());
    return 1;
  }
  auto host = kv::app::AppHost::create(paths, *config);
  if (!host) {
    std::fprintf(stderr, "kelvora-desktop: %s\n", host.error().message.c_str());
    return 1;
  }
  // An empty sceneFile asks for the default scene; a scene that cannot be loaded stops the
  // application with status 1.
  auto scene = kv::desktop::loadShootingScene(sceneFile);
  if (!scene) {
    std::fprintf(stderr, "kelvora-desktop: %s\n", scene.error().message.c_str());
    return 1;
  }
  // The shooting screens are installed before launch, with the scene and whether a scripted person
  // turns it.
  kv::desktop::installShootingScreens((*host)->userDefaults(), paths.documents, *scene, scripted);
  kv::desktop::AlertLayer alerts;
  (*host)->mainLoop().bindToCurrentThread();
  (*host)->launch(nullptr, /*becomeActive=*/true);
  // Typed into with the computer's keyboard: nothing covers the window.
  kv::ui::Keyboard::setHeight(0);
  // Service pages open in the desktop's browser, only the configured service's https pages.
  kv::screens::WebPages pages(*config, [](const std::string& url) {
    // StrictMode makes a malformed address an invalid URL, which openUrl rejects.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  });
  kv::ui::WebView::setPageOpener([&pages](const std::string& url) { return pages.open(url); });
  // A platform elsewhere is authorised in the desktop's browser.
  if (auto* sharing = (*host)->delegate().sharing()) {
    // Success is an empty Status; a browser that cannot be started becomes an Error for the
    // sharing flow.
    sharing->setOpenBrowser([](const std::string& url) -> kv::Status {
      if (QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) return {};
      return kv::Error("the web browser could not be started");
    });
  }
  kv::desktop::Artwork art(artworkDirectory());
  // The window: the panorama renderer (when a screen shows one) under the drawn screens.
  QWidget frame;
  // The canvas is a child of frame and draws the application's window. Its alerts come from the
  // AlertLayer, which the walkthrough also clicks through.
  kv::desktop::Canvas canvas(
      *(*host)->delegate().window(), (*host)->mainLoop(), art, [&alerts] { return alerts.top(); },
      &frame);
  // The renderer's widget is also a child of frame, and the canvas is told about it so GL views
  // are shown through it.
  kv::desktop::ViewerLayer viewer((*host)->mainLoop(), &frame);
  canvas.setViewerLayer(&viewer);
  // The window is fixed to the canvas's size, so it cannot be resized away from the drawn screen.
  frame.setFixedSize(canvas.size());
  frame.setWindowTitle("Kelvora");
  frame.setWindowIcon(QIcon(artworkDirectory() + "/kelvora.svg"));
  frame.show();
  // Focus goes to the canvas after show, so key presses reach the drawn screens.
  canvas.setFocus();
  std::unique_ptr<kv::desktop::Walkthrough> walk;
  if (walkSteps) {
    auto steps = kv::desktop::loadWalkSteps(*walkSteps);
    // A steps file that cannot be read or parsed exits with 2, the status used for usage errors,
    // before the walk starts.
    if (!steps) {
      std::fprintf(stderr, "kelvora-desktop: %s\n", steps.error().message.c_str());
      return 2;
    }
    // The walk gets the window, frame, canvas and alerts by reference, so it must be destroyed
    // before them.
    walk = std::make_unique<kv::desktop::Walkthrough>(std::move(*steps), walkShots,
                                                      *(*host)->delegate().window(), frame,
                                                      canvas, alerts, *config);
    // The walk begins once the window is on screen and ends the event loop itself with
    // QApplication::exit.
    walk->start();
  }
  // Returns the status passed to QApplication::exit: the walk's 0 or 1, or the window's own.
  const int status = QApplication::exec();
  // The walk is destroyed first, stopping its timer, before the page opener is cleared and the
  // host terminates.
  walk.reset();
  kv::ui::WebView::setPageOpener(nullptr);
  (*host)->terminate();
  return status;
}
