// gallery_bench: the local gallery with 10,000 panoramas in the store, through the desktop host.
// 1. Launch to the first drawn gallery: open the application on a store holding the panoramas
//    (each with its thumbnail), select the profile tab and draw the window once (goal: 300 ms).
// 2. Scrolling: scroll the whole list a screenful per frame and draw each frame; the figure is
//    the main thread's work per frame (goal: no frame over 16 ms). Run twice in the same
//    process: first with thumbnails decoded on the main thread while drawing (the baseline),
//    then decoded on the host's worker threads as the window does.
// Frame figures are given as elapsed time and as the main thread's own CPU time, since the
// machine may be shared. Runs offscreen (QT_QPA_PLATFORM=offscreen when no display is named).
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "Canvas.h"
#include "Scratch.h"
#include "app/AppHost.h"
#include "platform/Paths.h"
#include "ui/ViewController.h"

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's CPU time in milliseconds.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(double(v.size()) * q))];
}

struct Frames {
  std::vector<double> elapsed, cpu, list, drawing;
};

// Scrolls the whole gallery from the top, one screenful per frame, drawing each frame.
Frames scrollGallery(kv::app::AppDelegate& app, kv::ui::TableView& table,
                     kv::desktop::Canvas& canvas) {
  table.setContentOffset(0);
  Frames f;
  const double step = table.frame().height;
  const kv::ui::Point centre = table.frameInWindow().center();
  while (table.contentOffset() + table.frame().height < table.contentHeight()) {
    const auto t = Clock::now();
    const double c = cpuMs();
    app.window()->scrollAt(centre, step);
    const auto t1 = Clock::now();
    QImage img = canvas.render(1);
    const auto t2 = Clock::now();
    f.elapsed.push_back(ms(t2 - t));
    f.cpu.push_back(cpuMs() - c);
    f.list.push_back(ms(t1 - t));
    f.drawing.push_back(ms(t2 - t1));
  }
  return f;
}

void report(const char* what, const Frames& f) {
  std::printf(
      "%s: %zu frames; elapsed median %.2f ms, 99th %.2f ms, worst %.2f ms; main thread CPU "
      "median %.2f ms, 99th %.2f ms, worst %.2f ms (goal: none over 16 ms)\n",
      what, f.elapsed.size(), percentile(f.elapsed, 0.5), percentile(f.elapsed, 0.99),
      percentile(f.elapsed, 1), percentile(f.cpu, 0.5), percentile(f.cpu, 0.99),
      percentile(f.cpu, 1));
  std::printf(
      "  the list's work (cells for the rows scrolled in): median %.2f ms, worst %.2f ms; "
      "drawing: median %.2f ms, worst %.2f ms\n",
      percentile(f.list, 0.5), percentile(f.list, 1), percentile(f.drawing, 0.5),
      percentile(f.drawing, 1));
}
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
  const double startCpu = cpuMs();
  auto host = kv::app::AppHost::create(paths, config);
  if (!host) return 1;
  (*host)->launch();
  auto& app = (*host)->delegate();
  const auto launched = Clock::now();
  app.tabBarController()->selectViewControllerAtIndex(4);
  const auto listed = Clock::now();
  kv::desktop::Artwork art(QStringLiteral(KV_SOURCE_DIR "/resources/images"));
  kv::desktop::Canvas canvas(*app.window(), (*host)->mainLoop(), art, [] { return nullptr; });
  QImage first = canvas.render(1);
  const double launchMs = ms(Clock::now() - start);
  const double launchCpuMs = cpuMs() - startCpu;
  auto* list = app.tabBarController()->rootScreen<kv::app::ProfileViewController>()->localList();
  std::printf(
      "launch to first drawn gallery (%d rows): %.1f ms, %.1f ms of main thread CPU "
      "(goal 300 ms)\n",
      list->tableView()->totalRowCount(), launchMs, launchCpuMs);
  std::printf("  launch sequence %.1f ms, gallery loaded %.1f ms, first drawing %.1f ms\n",
              ms(launched - start), ms(listed - launched), ms(Clock::now() - listed));
  art.waitForDecodes();
  canvas.render(1);
  std::printf("  first screen's thumbnails decoded and drawn at %.1f ms\n",
              ms(Clock::now() - start));

  auto* table = list->tableView();
  Frames baseline, workers;
  {
    kv::desktop::Artwork mainThreadArt(QStringLiteral(KV_SOURCE_DIR "/resources/images"));
    mainThreadArt.setSynchronousDecoding(true);
    kv::desktop::Canvas mainThreadCanvas(*app.window(), (*host)->mainLoop(), mainThreadArt,
                                         [] { return nullptr; });
    baseline = scrollGallery(app, *table, mainThreadCanvas);
  }
  const std::size_t decodesBefore = art.asyncDecodeCount();
  workers = scrollGallery(app, *table, canvas);
  report("scrolling, thumbnails decoded on the main thread (baseline)", baseline);
  report("scrolling, thumbnails decoded on workers", workers);
  std::printf("  %zu thumbnails decoded on workers; worst frame CPU %.2fx the baseline's\n",
              art.asyncDecodeCount() - decodesBefore,
              percentile(workers.cpu, 1) / std::max(0.001, percentile(baseline.cpu, 1)));
  art.waitForDecodes();
  (*host)->terminate();
  return 0;
}
