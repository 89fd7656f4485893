// Walkthrough: plays a steps file on the real window as a user would (clicks and key presses
// synthesized through Qt on the window, so they take the same path as the mouse and keyboard),
// takes a screenshot of the window as the X server shows it at the end of each step (the
// panorama renderer's GL content included) and ends the application with status 0, or 1 naming
// the step and the reason when a step fails. `kelvora-desktop --walk STEPS --walk-shots DIR`;
// `scripts/walkthrough` starts the stand-in service and a virtual X server around it.
//
// The steps file, one action a line (`#` starts a comment; "quotes" hold spaces; ${NAME} is an
// environment variable's value):
//   step NAME              a new step; its screenshot is DIR/NN-NAME.png (NN: its number)
//   tap TEXT               clicks the frontmost control whose text, title, placeholder or
//                          accessibility identifier is TEXT (or that button of the alert or
//                          sheet on show), waiting until it shows
//   type FIELD TEXT        clicks the text field FIELD and types TEXT on the keyboard
//   key Return|Escape|Tab  presses the key
//   wait TEXT [SECONDS]    until TEXT shows (on the screen or in the alert on show)
//   wait TEXT SECONDS tapping A [B ...]   the same, tapping A, B ... in turn every few seconds
//   gone TEXT [SECONDS]    until TEXT no longer shows
//   tap-pin panorama|mission|cluster   clicks the map's pin of that kind nearest the map's
//                          centre (clusters are clicked on the way: each zooms the map in)
//   show-pin panorama|mission   the same without clicking the pin once it shows
//   pause SECONDS          lets time pass (animations, a shot's settling)
// Waiting and tapping give up after 30 s unless told otherwise. An alert on show that the
// action does not look for fails the step with the alert's title and message.
// Main thread (Qt's GUI thread).
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Canvas.h"
#include "Painter.h"
#include "platform/Config.h"
#include "platform/Result.h"
#include "screens/WebPages.h"
#include "ui/Window.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::desktop {

struct WalkAction {
  std::string verb;
  std::vector<std::string> args;
  int line = 0;
};

struct WalkStep {
  std::string name;
  std::vector<WalkAction> actions;
};

// Reads a steps file; an unknown verb or a missing argument is an error naming its line.
Result<std::vector<WalkStep>> parseWalkSteps(const std::string& text);
// Reads and parses the file; errors name it.
Result<std::vector<WalkStep>> loadWalkSteps(const std::filesystem::path& file);

class Walkthrough {
 public:
  // `frame` is the top-level window, `canvas` the drawn screens in it, `alerts` the host's
  // presenter; all outlive this. Service pages are not handed to a browser during a walk: the
  // walk logs their address (`config` decides, as in the window, which pages may open).
  Walkthrough(std::vector<WalkStep> steps, std::filesystem::path shotsDir, ui::Window& window,
              QWidget& frame, Canvas& canvas, AlertLayer& alerts, const platform::Config& config);
  ~Walkthrough();

  // Starts once the window is on screen; QApplication::exit(0 or 1) when the walk ends.
  void start();

 private:
  enum class Outcome { kDone, kWaiting };
  void tick();
  Outcome run(const WalkAction& a);
  void finishStep();
  void fail(const std::string& reason);
  bool saveShot(const std::string& file);

  // Where the user would click to reach TEXT, in window points; none when it is not on show.
  std::optional<QPoint> locate(const std::string& text);
  std::string alertInTheWay(const std::string& lookingFor);
  bool shows(const std::string& text);
  void click(QPoint at);
  // Clicks clusters until a pin of `kind` shows, then clicks it when `clickIt`.
  Outcome tapPin(const std::string& kind, bool clickIt);

  std::vector<WalkStep> steps_;
  std::filesystem::path shotsDir_;
  ui::Window& window_;
  QWidget& frame_;
  Canvas& canvas_;
  AlertLayer& alerts_;
  screens::WebPages pages_;
  // Finds views by their text. It installs a recording alert presenter, so the host's is put
  // back at once; alerts stay the host's (drawn and clicked on the window).
  std::unique_ptr<ui::testing::ScreenDriver> finder_;

  QTimer timer_;
  std::size_t step_ = 0, action_ = 0;
  QElapsedTimer actionClock_, stepClock_, retapClock_;
  std::size_t retapNext_ = 0;
  bool settling_ = false;
};

}  // namespace kv::desktop
