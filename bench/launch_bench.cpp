// launch_bench: the cost of a one-shot command, end to end. Fills a scratch home's store with
// panoramas (default 10,000, each with a small thumbnail) in a first run of the application, then
// runs `kelvora --home DIR gallery list` (and its --json form) a number of times as a user would,
// each a new process, and prints the median wall and CPU time per run (goal: under 30 ms).
// Baseline in the same run: `kelvora launch`, the full launch sequence (screens, managers,
// location, sync manager, analytics) followed by the same gallery fetch, which is what a listing
// cost before the read-only commands skipped the launch.
//
// With --before PATH, another build of kelvora (the previous version) starts and lists the same
// store in the same run. The floor is `kelvora --version`: the same program only started, linked
// and ended.
//
//   launch_bench [--count N] [--repeat R] [--kelvora PATH] [--before PATH] [--dir DIR] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "app/AppHost.h"
#include "platform/Config.h"
#include "platform/Paths.h"
#include "store/Context.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaThumbnail.h"
#include "store/Tag.h"

#ifndef KV_KELVORA_BINARY
#define KV_KELVORA_BINARY "kelvora"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void fill(const kv::platform::Paths& paths, std::size_t count) {
  kv::platform::Config config;
  auto host = kv::app::AppHost::create(paths, config);
  if (!host) {
    std::fprintf(stderr, "cannot create the scratch home: %s\n", host.error().message.c_str());
    std::exit(1);
  }
  (*host)->launch();
  auto& context = *(*host)->delegate().managedObjectContext();
  static const std::int64_t kStates[] = {6, 5, -1, -2, 1, 2};
  const std::vector<std::uint8_t> thumb(6000, 0x5a);
  const auto start = std::chrono::system_clock::now() - std::chrono::minutes(count + 5);
  for (std::size_t i = 0; i < count; ++i) {
    auto* p = kv::store::Panorama::createNewManagedObjectInContext(context);
    p->setTitle("Panorama " + std::to_string(i + 1));
    p->setDesc("A calm morning; the light came up over the water while I turned.");
    p->setDateCreated(start + std::chrono::minutes(i));
    p->setState(kStates[i % 6]);
    if (kStates[i % 6] >= 5) p->setPanoramaId(static_cast<std::int64_t>(1000 + i));
    if (auto* place = p->location()) {
      place->setTitle("Harbour " + std::to_string(i % 50));
      place->setLat(59.9 + static_cast<double>(i % 50) / 1000);
      place->setLng(10.7);
    }
    // A third of the panoramas carry a tag or two, as published ones do.
    for (std::size_t k = 0; k < i % 3; ++k) {
      auto* tag = kv::store::Tag::createNewManagedObjectInContext(context);
      tag->setTitle(k == 0 ? "harbour" : "morning");
      p->addTagsObject(tag);
    }
    auto* t = kv::store::PanoramaThumbnail::createNewManagedObjectInContext(context);
    t->setData(thumb);
    p->setThumbnail(t);
  }
  if (kv::Status s = context.save(); !s) {
    std::fprintf(stderr, "cannot save the store: %s\n", s.error().message.c_str());
    std::exit(1);
  }
  (*host)->terminate();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 10000;
  int repeat = 15;
  std::string kelvora = KV_KELVORA_BINARY;
  std::string before;  // another build of kelvora, measured in the same run for comparison
  fs::path dir = fs::temp_directory_path() / ("kelvora-launch-bench-" + std::to_string(getpid()));
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc)
      count = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--kelvora" && i + 1 < argc)
      kelvora = argv[++i];
    else if (a == "--before" && i + 1 < argc)
      before = argv[++i];
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr,
                   "usage: launch_bench [--count N] [--repeat R] [--kelvora PATH] [--before PATH] "
                   "[--dir DIR] [--keep]\n");
      return 2;
    }
  }
  const auto paths = kv::platform::Paths::resolve(dir);
  if (!fs::exists(paths.documents)) {
    const auto t0 = Clock::now();
    // In a child of its own: the children measured below start from this process, and a child
    // started from a large parent reports the parent's peak memory as its own.
    const pid_t filler = ::fork();
    if (filler == 0) {
      fill(paths, count);
      std::fflush(nullptr);
      ::_exit(0);
    }
    int filled = -1;
    if (filler < 0 || ::waitpid(filler, &filled, 0) < 0 || !WIFEXITED(filled) ||
        WEXITSTATUS(filled) != 0) {
      std::fprintf(stderr, "filling the store failed\n");
      return 1;
    }
    std::printf("store filled with %zu panoramas in %.0f ms (%s)\n", count, ms(Clock::now() - t0),
                dir.c_str());
  } else {
    std::printf("store in %s kept from an earlier run\n", dir.c_str());
  }

  int status = 0;
  struct Figures {
    double wallMs = -1, cpuMs = -1;
    long peakKb = 0;
  };
  // Median wall and CPU time and the largest peak memory of `BINARY --home DIR [--json]
  // WORDS...`; -1 on failure.
  auto measure = [&](const std::string& binary, bool json, std::vector<std::string> words) {
    std::vector<std::string> args = {binary, "--home", dir.string()};
    if (json) args.push_back("--json");
    args.insert(args.end(), words.begin(), words.end());
    kv::bench::runChild(args, true);  // warms the page cache
    std::vector<double> wall, cpu;
    Figures f;
    for (int i = 0; i < repeat; ++i) {
      const kv::bench::ChildRun r = kv::bench::runChild(args, true);
      if (r.exitCode != 0) {
        std::fprintf(stderr, "%s %s failed (exit %d)\n", binary.c_str(), words[0].c_str(),
                     r.exitCode);
        status = 1;
        return Figures{};
      }
      wall.push_back(r.wallSeconds * 1e3);
      cpu.push_back(r.cpuSeconds * 1e3);
      f.peakKb = std::max(f.peakKb, r.maxRssKb);
    }
    f.wallMs = median(wall);
    f.cpuMs = median(cpu);
    return f;
  };
  auto print = [&](const char* what, const Figures& f) {
    std::printf("  %-44s median %7.1f ms wall, %7.1f ms CPU, peak %6.1f MB\n", what, f.wallMs,
                f.cpuMs, f.peakKb / 1024.0);
  };
  std::printf("%d runs each, %zu panoramas (goal for a listing: under 30 ms)\n", repeat, count);
  // The floor: the same program doing nothing but start, link and exit.
  const Figures floor = measure(kelvora, false, {"--version"});
  print("floor: kelvora --version", floor);
  if (!before.empty()) {
    const Figures oldFloor = measure(before, false, {"--version"});
    print("floor: kelvora --version (--before binary)", oldFloor);
    if (floor.wallMs > 0 && floor.cpuMs > 0) {
      std::printf("  %-44s %.1fx less wall, %.1fx less CPU\n", "", oldFloor.wallMs / floor.wallMs,
                  oldFloor.cpuMs / floor.cpuMs);
    }
  }
  const Figures baseline = measure(kelvora, false, {"launch"});
  print("kelvora launch (launch sequence + gallery)", baseline);
  for (bool json : {false, true}) {
    const char* name = json ? "kelvora --json gallery list" : "kelvora gallery list";
    const Figures listed = measure(kelvora, json, {"gallery", "list"});
    print(name, listed);
    if (!before.empty()) {
      const Figures old = measure(before, json, {"gallery", "list"});
      print((std::string(name) + " (--before binary)").c_str(), old);
      if (listed.wallMs > 0 && listed.cpuMs > 0) {
        std::printf("  %-44s %.1fx less wall, %.1fx less CPU, %.1fx less memory\n", "",
                    old.wallMs / listed.wallMs, old.cpuMs / listed.cpuMs,
                    listed.peakKb > 0 ? static_cast<double>(old.peakKb) / listed.peakKb : 0.0);
      }
    }
  }
  // Mutating the files of the scratch home is not measured: one command per process, as a user.
  if (!keep) fs::remove_all(dir);
  return status;
}
