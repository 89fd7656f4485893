/*
 * Runs a scripted walk through the app from a steps file and saves a screenshot after each step.
 * Parsing turns each line into words and groups the actions under "step NAME" lines, keeping line
 * numbers for messages. At run time a 50 ms timer calls tick. Tick runs the current action until
 * it reports done, times out after the action's limit, or fails. When a step's actions are done,
 * it waits 700 ms and saves NN-name.png. A failure stops the timer, saves NN-name-failed.png and
 * exits with 1; the end of all steps exits with 0. Clicks and keys go to the Canvas through QTest,
 * and targets are found through the ScreenDriver, the alert layer and the map's placed pins.
 */
#include "Walkthrough.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "ui/Controls.h"
#include "ui/MapView.h"

namespace kv::desktop {
namespace {

constexpr int kTickMs = 50;
constexpr double kDefaultTimeoutSeconds = 30;
constexpr int kSettleMs = 700;         // before a screenshot: slides end, the renderer draws
constexpr int kRetapEveryMs = 4000;    // `wait ... tapping`: one control every few seconds
constexpr int kClusterRetryMs = 1500;  // a cluster's zoom settles before the next try

// Words separated by blanks; "double quotes" keep blanks; # outside quotes ends the line;
// ${NAME} is the environment variable's value (secrets stay out of the steps file).
Result<std::vector<std::string>> splitWords(const std::string& raw) {
  // The first pass substitutes the variables, and the second splits the words. A value's blanks
  // therefore split words and a # in it ends the line, unless it sits inside quotes.
  std::string line;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 2, "${") != 0) {
      line += raw[i];
      continue;
    }
    const std::size_t close = raw.find('}', i);
    if (close == std::string::npos) return Error{"${ without }"};
    const std::string name = raw.substr(i + 2, close - i - 2);
    const char* value = std::getenv(name.c_str());
    if (!value) return Error{"the environment has no " + name};
    line += value;
    // i lands on the closing brace, and the loop's ++i steps past it.
    i = close;
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, inWord = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      // A quote also starts a word. `""` gives an empty word, and `ab"c d"` gives `abc d`.
      quoted = inWord = true;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return Error{"a quote is not closed"};
  if (inWord) words.push_back(word);
  return words;
}

std::optional<double> seconds(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole string must be a number that is not negative; NaN also fails. "2.5" passes, while
  // "2s", "" and "-1" do not.
  if (end == s.c_str() || *end || !(v >= 0)) return std::nullopt;
  return v;
}

double timeoutOf(const WalkAction& a, std::size_t at) {
  if (a.args.size() > at) {
    if (auto s = seconds(a.args[at])) return *s;
  }
  // An absent or non-numeric argument gets the 30-second default.
  return kDefaultTimeoutSeconds;
}

// Is `view` under `hit` or `hit` under `view` (a label's row takes the click meant for it)?
bool related(const ui::View* view, const ui::View* hit) {
  // The first loop walks up from the hit view, the second up from the target.
  for (const ui::View* v = hit; v; v = v->superview()) {
    if (v == view) return true;
  }
  for (const ui::View* v = view; v; v = v->superview()) {
    if (v == hit) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<WalkStep>> parseWalkSteps(const std::string& text) {
  // Verb -> the least and most arguments it takes (-1: any number).
  static const std::map<std::string, std::pair<int, int>> kVerbs = {
      {"tap", {1, 2}},  {"type", {2, 2}},    {"key", {1, 1}},      {"wait", {1, -1}},
      {"gone", {1, 2}}, {"tap-pin", {1, 1}}, {"show-pin", {1, 1}}, {"pause", {1, 1}},
  };
  std::vector<WalkStep> steps;
  std::size_t start = 0;
  // `start <= size` also reads a last line with no newline. A trailing newline gives one empty
  // line, which is skipped.
  for (int lineNo = 1; start <= text.size(); ++lineNo) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    auto words = splitWords(line);
    auto where = [lineNo](const std::string& what) {
      return Error{"line " + std::to_string(lineNo) + ": " + what};
    };
    if (!words) return where(words.error().message);
    if (words->empty()) continue;
    const std::string verb = words->front();
    std::vector<std::string> args(words->begin() + 1, words->end());
    if (verb == "step") {
      if (args.size() != 1) return where("step takes one name");
      steps.push_back({args[0], {}});
      continue;
    }
    const auto known = kVerbs.find(verb);
    if (known == kVerbs.end()) return where("unknown action \"" + verb + "\"");
    const auto [least, most] = known->second;
    if (static_cast<int>(args.size()) < least ||
        (most >= 0 && static_cast<int>(args.size()) > most)) {
      return where(verb + ": wrong number of arguments");
    }
    // Every action must belong to a step.
    if (steps.empty()) return where("an action before the first step");
    // A wait with more than two arguments needs "tapping" third and at least one control after it.
    if (verb == "wait" && args.size() > 2 && (args.size() < 4 || args[2] != "tapping")) {
      return where("wait TEXT SECONDS tapping CONTROL...");
    }
    // The number of seconds: pause's only argument; the time limit of tap, wait and gone.
    const std::size_t secondsAt = verb == "pause" ? 0 : 1;
    // key, type, tap-pin and show-pin carry no seconds.
    const bool timed = verb == "pause" || verb == "tap" || verb == "wait" || verb == "gone";
    if (timed && args.size() > secondsAt && !seconds(args[secondsAt])) {
      return where(verb + ": not a number of seconds: " + args[secondsAt]);
    }
    // The action keeps its line number for failure messages.
    steps.back().actions.push_back({verb, std::move(args), lineNo});
    if (start > text.size()) break;
  }
  // A file with only blank or comment lines is an error.
  if (steps.empty()) return Error{"no steps"};
  return steps;
}

Result<std::vector<WalkStep>> loadWalkSteps(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return Error{"cannot read the steps file " + file.string()};
  std::ostringstream text;
  text << in.rdbuf();
  auto steps = parseWalkSteps(text.str());
  if (!steps) return Error{file.string() + ": " + steps.error().message};
  return steps;
}

Walkthrough::Walkthrough(std::vector<WalkStep> steps, std::filesystem::path shotsDir,
                         ui::Window& window, QWidget& frame, Canvas& canvas, AlertLayer& alerts,
                         const platform::Config& config)
    : steps_(std::move(steps)),
      shotsDir_(std::move(shotsDir)),
      window_(window),
      frame_(frame),
      canvas_(canvas),
      alerts_(alerts),
      pages_(config, [](const std::string& url) {
        // Pages are printed instead of opened, and the opener reports success.
        std::printf("   (page for the browser: %s)\n", url.c_str());
        std::fflush(stdout);
        return true;
      }) {
  finder_ = std::make_unique<ui::testing::ScreenDriver>(window_);
  // Alerts go to the layer the Canvas draws, which is what locate reads button rectangles from.
  ui::AlertPresenter::setCurrent(&alerts_);
  // The opener captures this; the destructor clears it.
  ui::WebView::setPageOpener([this](const std::string& url) { return pages_.open(url); });
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

Walkthrough::~Walkthrough() {
  timer_.stop();
  ui::WebView::setPageOpener(nullptr);
  finder_.reset();  // puts back the presenter that was current before it: the host's
}

void Walkthrough::start() {
  // The screenshot folder is made before any step can save into it.
  std::filesystem::create_directories(shotsDir_);
  stepClock_.start();
  actionClock_.start();
  retapClock_.start();
  timer_.start(kTickMs);
}

void Walkthrough::tick() {
  // Past the last step, the walk stops the timer and exits the application with 0.
  if (step_ >= steps_.size()) {
    timer_.stop();
    std::printf("walkthrough: %zu steps done, screenshots in %s\n", steps_.size(),
                shotsDir_.c_str());
    std::fflush(stdout);
    QApplication::exit(0);
    return;
  }
  const WalkStep& step = steps_[step_];
  // After the last action, the screen gets 700 ms before the shot.
  if (settling_) {
    if (actionClock_.elapsed() >= kSettleMs) finishStep();
    return;
  }
  // A step with no actions goes straight to settling and still gets its screenshot.
  if (action_ >= step.actions.size()) {
    settling_ = true;
    actionClock_.restart();
    return;
  }
  const WalkAction& a = step.actions[action_];
  const Outcome outcome = run(a);
  // run stops the timer when it calls fail, so nothing more is done on this tick.
  if (!timer_.isActive()) return;  // failed
  if (outcome == Outcome::kDone) {
    // The clocks restart, so the next action's time limit, pause and tapping interval count from
    // here.
    ++action_;
    actionClock_.restart();
    retapClock_.restart();
    retapNext_ = 0;
    return;
  }
  const bool timed = a.verb == "tap" || a.verb == "wait" || a.verb == "gone";
  // tap, wait and gone take their second argument or 30 s; other verbs take 30 s. pause is exempt
  // and ends itself. For "tap Save 5", after 5000 ms the walk fails with "Save" not found within 5
  // s.
  const double limit = timed ? timeoutOf(a, 1) : kDefaultTimeoutSeconds;
  if (a.verb != "pause" && actionClock_.elapsed() > limit * 1000) {
    const char* what = a.verb == "gone" ? "still shows" : "not found";
    fail("\"" + a.args[0] + "\" " + what + " within " + std::to_string(int(limit)) + " s (" +
         a.verb + ", line " + std::to_string(a.line) + ")");
  }
}

Walkthrough::Outcome Walkthrough::run(const WalkAction& a) {
  // Every verb takes at least one argument, so args[0] exists.
  const std::string& target = a.args[0];
  if (a.verb == "pause") {
    // seconds() cannot fail here, because the parser checked the pause argument.
    return actionClock_.elapsed() >= *seconds(target) * 1000 ? Outcome::kDone : Outcome::kWaiting;
  }
  if (a.verb == "key") {
    static const std::map<std::string, Qt::Key> kKeys = {
        {"Return", Qt::Key_Return}, {"Escape", Qt::Key_Escape}, {"Tab", Qt::Key_Tab},
        {"Left", Qt::Key_Left},     {"Right", Qt::Key_Right},   {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down}};
    const auto k = kKeys.find(target);
    if (k == kKeys.end()) {
      fail("no key named " + target);
      return Outcome::kWaiting;
    }
    QTest::keyClick(&canvas_, k->second);
    return Outcome::kDone;
  }
  if (a.verb == "tap-pin" || a.verb == "show-pin") {
    // Pins on the map need no alert on show at all.
    if (std::string alert = alertInTheWay(""); !alert.empty()) {
      fail(alert);
      return Outcome::kWaiting;
    }
    return tapPin(target, a.verb == "tap-pin");
  }
  // An alert blocks the action unless the target is its title, message or one of its buttons.
  if (std::string alert = alertInTheWay(target); !alert.empty()) {
    fail(alert);
    return Outcome::kWaiting;
  }
  if (a.verb == "tap" || a.verb == "type") {
    const auto at = locate(target);
    if (!at) return Outcome::kWaiting;
    click(*at);
    // For type, the click must give focus to a field whose placeholder or identifier is the
    // target; only then are the keys sent.
    if (a.verb == "tap") return Outcome::kDone;
    auto* field = ui::TextField::firstResponder();
    if (!field || (field->placeholder() != target && field->identifier() != target)) {
      fail("the field \"" + target + "\" does not take the typing (line " + std::to_string(a.line) +
           ")");
      return Outcome::kWaiting;
    }
    QTest::keyClicks(&canvas_, QString::fromStdString(a.args[1]));
    return Outcome::kDone;
  }
  if (a.verb == "gone") return shows(target) ? Outcome::kWaiting : Outcome::kDone;
  // wait
  if (shows(target)) return Outcome::kDone;
  // A wait with tapping clicks one control every 4 s, taking them in turn. With controls A and B:
  // A at 4 s, B at 8 s, A at 12 s.
  if (a.args.size() > 3 && retapClock_.elapsed() >= kRetapEveryMs) {
    retapClock_.restart();
    const std::size_t controls = a.args.size() - 3;
    if (auto at = locate(a.args[3 + retapNext_ % controls])) click(*at);
    ++retapNext_;
  }
  return Outcome::kWaiting;
}

std::string Walkthrough::alertInTheWay(const std::string& lookingFor) {
  ui::AlertView* alert = alerts_.top();
  if (!alert) return {};
  if (!lookingFor.empty()) {
    if (alert->title() == lookingFor || alert->message() == lookingFor) return {};
    const auto& b = alert->buttonTitles();
    if (std::find(b.begin(), b.end(), lookingFor) != b.end()) return {};
  }
  std::string what = alert->isActionSheet() ? "a sheet is on show" : "an alert is on show";
  if (!alert->title().empty()) what += ": \"" + alert->title() + "\"";
  if (!alert->message().empty()) what += " \"" + alert->message() + "\"";
  return what;
}

bool Walkthrough::shows(const std::string& text) {
  // While an alert is up, only its own texts count, not the screen under it.
  if (ui::AlertView* alert = alerts_.top()) {
    const auto& b = alert->buttonTitles();
    return alert->title() == text || alert->message() == text ||
           std::find(b.begin(), b.end(), text) != b.end();
  }
  return finder_->showsText(text) || finder_->find(text) != nullptr;
}

std::optional<QPoint> Walkthrough::locate(const std::string& text) {
  if (ui::AlertView* alert = alerts_.top()) {
    const auto& titles = alert->buttonTitles();
    const auto it = std::find(titles.begin(), titles.end(), text);
    if (it == titles.end()) return std::nullopt;
    canvas_.repaint();  // the button rectangles are those of the last drawing
    const auto& rects = canvas_.painter().alertButtonRects();
    const auto i = static_cast<std::size_t>(it - titles.begin());
    // An alert button with no drawn rectangle is not clickable yet.
    if (i >= rects.size()) return std::nullopt;
    return rects[i].center().toPoint();
  }
  const ui::Rect bounds = window_.bounds();
  auto inWindow = [&](ui::Point p) {
    return p.x >= 0 && p.y >= 0 && p.x < bounds.width && p.y < bounds.height;
  };
  // A segment of a segmented control is clicked at its own place.
  for (ui::View* v : finder_->visibleViews()) {
    auto* seg = dynamic_cast<ui::SegmentedControl*>(v);
    if (!seg) continue;
    const auto& items = seg->items();
    const auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end()) continue;
    const ui::Rect f = seg->frameInWindow();
    // Segments share the width equally. With a frame at x 100 and width 300, the second of three
    // segments is clicked at x 250.
    const double w = f.width / static_cast<double>(items.size());
    const ui::Point p{f.x + w * (static_cast<double>(it - items.begin()) + 0.5),
                      f.y + f.height / 2};
    if (inWindow(p)) return QPoint(int(p.x), int(p.y));
  }
  ui::View* view = finder_->find(text);
  if (!view) return std::nullopt;
  const ui::Point p = view->frameInWindow().center();
  // Off the window (a row scrolled away) or under another view: not where a user can click.
  if (!inWindow(p) || !related(view, window_.hitTest(p))) return std::nullopt;
  return QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
}

void Walkthrough::click(QPoint at) {
  QTest::mouseClick(&canvas_, Qt::LeftButton, {}, at);
  // Pumping delivers the click before the next tick looks at the screen.
  canvas_.pump();
}

Walkthrough::Outcome Walkthrough::tapPin(const std::string& kind, bool clickIt) {
  if (kind != "panorama" && kind != "mission" && kind != "cluster") {
    fail("tap-pin panorama|mission|cluster, not " + kind);
    return Outcome::kWaiting;
  }
  auto* map = finder_->findKind<ui::MapView>();
  // The pause is measured from the last click or action change, so a cluster's zoom has 1.5 s to
  // finish before the next try.
  if (!map || retapClock_.elapsed() < kClusterRetryMs) return Outcome::kWaiting;
  const std::string image =
      kind == "panorama" ? "Annotation-Panorama.png" : "Annotation-Mission.png";
  const ui::Rect f = map->frameInWindow();
  // The centre is in the map's own coordinates, like the pins' positions.
  const ui::Point centre{f.width / 2, f.height / 2};
  // The nearest pin of that kind; else the nearest cluster (it may hold one), which zooms in.
  std::optional<ui::MapView::PlacedPin> best;
  double bestDistance = 0;
  for (const auto& placed : map->placedPins()) {
    if (placed.pin.userLocation) continue;
    const bool wanted = kind == "cluster" ? placed.pin.count > 1
                                          : placed.pin.count == 1 && placed.pin.image == image;
    // Unwanted single pins are dropped, while unwanted clusters stay as fallbacks.
    if (!wanted && placed.pin.count == 1) continue;
    if (placed.at.x < 0 || placed.at.y < 0 || placed.at.x > f.width || placed.at.y > f.height) {
      continue;
    }
    // Pins of the kind come before clusters: a cluster counts as far away.
    const double d =
        std::hypot(placed.at.x - centre.x, placed.at.y - centre.y) + (wanted ? 0 : 1e6);
    if (!best || d < bestDistance) best = placed, bestDistance = d;
  }
  if (!best) return Outcome::kWaiting;
  // show-pin ends once a wanted single pin is visible. If only a cluster is found, it is clicked
  // to zoom in.
  if (!clickIt && best->pin.count == 1) return Outcome::kDone;  // on show, left alone
  click(QPoint(int(f.x + best->at.x), int(f.y + best->at.y)));
  retapClock_.restart();
  // After clicking a cluster while looking for a pin, the action keeps waiting and tries again on
  // a later tick.
  return best->pin.count > 1 && kind != "cluster" ? Outcome::kWaiting : Outcome::kDone;
}

bool Walkthrough::saveShot(const std::string& file) {
  canvas_.pump();
  QScreen* screen = frame_.screen();
  if (!screen) return false;
  // What the X server shows: the drawn screens and the renderer's GL pixels under them.
  const QPixmap shot = screen->grabWindow(frame_.winId());
  return !shot.isNull() && shot.save(QString::fromStdString((shotsDir_ / file).string()));
}

void Walkthrough::finishStep() {
  settling_ = false;
  // Steps are numbered from 1 with two digits: step 0 gives "01".
  char number[8];
  std::snprintf(number, sizeof number, "%02zu", step_ + 1);
  const WalkStep& step = steps_[step_];
  const std::string file = std::string(number) + "-" + step.name + ".png";
  // A screenshot that cannot be written ends the walk as a failure.
  if (!saveShot(file)) return fail("cannot write the screenshot " + file);
  std::printf("%s %-28s ok  %5.1f s  %s\n", number, step.name.c_str(),
              double(stepClock_.elapsed()) / 1000, file.c_str());
  std::fflush(stdout);
  ++step_;
  action_ = 0;
  stepClock_.restart();
  actionClock_.restart();
  retapClock_.restart();
  retapNext_ = 0;
}

void Walkthrough::fail(const std::string& reason) {
  timer_.stop();
  char number[8];
  std::snprintf(number, sizeof number, "%02zu", step_ + 1);
  // "end" names a failure past the last step.
  const std::string name = step_ < steps_.size() ? steps_[step_].name : "end";
  const std::string file = std::string(number) + "-" + name + "-failed.png";
  // The failure is reported even when its screenshot cannot be saved.
  saveShot(file);
  std::printf("%s %-28s FAILED: %s\n", number, name.c_str(), reason.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "walkthrough: step %s %s failed: %s (screenshot %s)\n", number, name.c_str(),
               reason.c_str(), file.c_str());
  // Exit code 1 marks a failed walk.
  QApplication::exit(1);
}

}  // namespace kv::desktop
