// gallery_bench: the local gallery with 10,000 panoramas in the store, through the desktop host.
// 1. Launch to the first drawn gallery: open the application on a store holding the panoramas
//    (each with its thumbnail), select the profile tab and draw the window once (goal: 300 ms).
// 2. Scrolling: scroll the whole list a screenful per frame and draw each frame; the figure is
//    the work per frame (goal: no frame over 16 ms).
// Runs offscreen (QT_QPA_PLATFORM=offscreen is set when no display is named).
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Canvas.h"
#include "Scratch.h"
#include "app/AppHost.h"
#include "platform/Paths.h"
#include "ui/ViewController.h"

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  QApplication qapp(argc, argv);
  QTemporaryDir scratch;
  const auto paths = kv::platform::Paths::underHome(scratch.path().toStdString());
  kv::platform::Config config;

  // Fill the store once, in a first run of the application.
  {
    auto host = kv::app::AppHost::create(paths, config);
    if (!host) return 1;
    (*host)->launch();
    const auto t0 = Clock::now();
    kv::desktop::addScratchPanoramas(*(*host)->delegate().managedObjectContext(), count, false);
    std::printf("store filled with %zu panoramas in %.0f ms\n", count, ms(Clock::now() - t0));
    (*host)->terminate();
  }

  const auto start = Clock::now();
  auto host = kv::app::AppHost::create(paths, config);
  if (!host) return 1;
  (*host)->launch();
  auto& app = (*host)->delegate();
  app.tabBarController()->selectViewControllerAtIndex(4);
  kv::desktop::Artwork art(QStringLiteral(KV_SOURCE_DIR "/resources/images"));
  kv::desktop::Canvas canvas(*app.window(), (*host)->mainLoop(), art, [] { return nullptr; });
  QImage first = canvas.render(1);
  const double launchMs = ms(Clock::now() - start);
  auto* list = app.tabBarController()->rootScreen<kv::app::ProfileViewController>()->localList();
  std::printf("launch to first drawn gallery (%d rows): %.1f ms (goal 300 ms)\n",
              list->tableView()->totalRowCount(), launchMs);

  // Scroll the whole gallery, one screenful per frame, drawing each frame.
  auto* table = list->tableView();
  const double step = table->frame().height;
  std::vector<double> frames;
  const kv::ui::Point centre = table->frameInWindow().center();
  while (table->contentOffset() + table->frame().height < table->contentHeight()) {
    const auto t = Clock::now();
    app.window()->scrollAt(centre, step);
    QImage img = canvas.render(1);
    frames.push_back(ms(Clock::now() - t));
  }
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    const double p50 = frames[frames.size() / 2];
    const double p99 = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    std::printf(
        "scrolled %zu frames (a screenful each): median %.2f ms, 99th %.2f ms, worst "
        "%.2f ms of work per frame (goal: none over 16 ms)\n",
        frames.size(), p50, p99, frames.back());
  }
  (*host)->terminate();
  return 0;
}
