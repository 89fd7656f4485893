// Store benchmark: fills a store file with panoramas carrying full-size images, then times the
// local-gallery fetch (which must not read image bytes) and the save of one new panorama with its
// image. Prints the figures with a raw-SQLite baseline measured in the same run.
//
//   store_bench [--count N] [--image-mb MB] [--fill-image-mb MB] [--dir DIR] [--keep]
//   (defaults: 10000 panoramas, 3 MB images, a temp dir removed at the end unless --keep)
// --fill-image-mb sets the image size of the filled panoramas only (the saved one keeps
// --image-mb): the gallery never reads image bytes, so a smaller fill measures the same fetch
// without writing 30 GB on a slow or shared disk.
//
// Goals: gallery fetch of 10,000 rows under 20 ms; a new panorama with a 3 MB image saved under
// 30 ms. The store file is removed at the end.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "store/Context.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"

namespace fs = std::filesystem;
using namespace kv::store;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Process CPU time in ms: unlike wall time, not inflated by other processes on a busy machine.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Panorama* newPanorama(Context& ctx, int i, const std::vector<std::uint8_t>& image,
                      const std::vector<std::uint8_t>& thumb) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx);
  p->setTitle("Panorama " + std::to_string(i));
  p->setDesc("Benchmark panorama");
  p->setDateCreated(dateFromSecondsSince1970(1.5e9 + i * 60.0));
  p->setHorizontalFov(360.0);
  p->setVerticalFov(180.0);
  p->location()->setLat(38.7 + i * 1e-4);
  p->location()->setLng(-9.1);
  auto* img = PanoramaImage::createNewManagedObjectInContext(ctx);
  img->setData(image);
  p->setImage(img);
  auto* th = PanoramaThumbnail::createNewManagedObjectInContext(ctx);
  th->setData(thumb);
  p->setThumbnail(th);
  return p;
}

// Baseline: the same gallery query with plain SQLite, reading the same columns into nothing.
double rawGalleryMs(sqlite3* db) {
  const char* sql =
      "SELECT * FROM \"Panorama\" WHERE \"dateDeleted\" IS NULL AND +\"user\" IS NULL "
      "ORDER BY \"dateCreated\" DESC, id DESC";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  auto t0 = Clock::now();
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) (void)sqlite3_column_value(st, c);
    ++rows;
  }
  double ms = msSince(t0);
  sqlite3_finalize(st);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  double imageMb = 3.0;
  double fillImageMb = -1;
  fs::path dir;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep") keep = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--count") count = std::atoi(argv[i + 1]);
    else if (a == "--image-mb") imageMb = std::atof(argv[i + 1]);
    else if (a == "--fill-image-mb") fillImageMb = std::atof(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  kv::platform::Logging::stderrSink().setThreshold(kv::platform::LogSeverity::kError);
  bool ownDir = dir.empty();
  if (ownDir) {
    dir = fs::temp_directory_path() / ("kv_store_bench_" + std::to_string(::getpid()));
  }
  fs::create_directories(dir);
  fs::path path = dir / kStoreFileName;
  fs::remove(path);

  std::mt19937 rng(42);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(imageMb * 1024 * 1024));
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  if (fillImageMb < 0) fillImageMb = imageMb;
  std::vector<std::uint8_t> fillImage(static_cast<std::size_t>(fillImageMb * 1024 * 1024));
  for (auto& b : fillImage) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> thumb(20 * 1024);
  for (auto& b : thumb) b = static_cast<std::uint8_t>(rng());

  auto coordinator = PersistentStoreCoordinator::open(path);
  if (!coordinator) {
    std::fprintf(stderr, "cannot open store: %s\n", coordinator.error().message.c_str());
    return 1;
  }
  kv::platform::NotificationCenter notes;

  std::printf("store_bench: %d panoramas with %.2f MB images in %s\n", count, fillImageMb,
              path.c_str());
  {
    auto t0 = Clock::now();
    for (int i = 0; i < count;) {
      Context fill(**coordinator, notes);  // one context per batch keeps memory flat
      for (int k = 0; k < 50 && i < count; ++k, ++i) newPanorama(fill, i, fillImage, thumb);
      if (!fill.save().ok()) return 1;
      if (i % 1000 == 0) std::fprintf(stderr, "  filled %d\n", i);
    }
    std::printf("fill: %.1f s\n", msSince(t0) / 1000.0);
  }
  (void)(*coordinator)->exec("PRAGMA wal_checkpoint(TRUNCATE)");

  // Gallery fetch in a fresh context (every row becomes a new object), several runs.
  std::vector<double> cold, coldCpu, warm, raw;
  std::size_t rows = 0;
  for (int run = 0; run < 7; ++run) {
    Context ctx(**coordinator, notes);
    auto t0 = Clock::now();
    double c0 = cpuMs();
    auto gallery = Queries::localGallery(ctx, nullptr);
    coldCpu.push_back(cpuMs() - c0);
    cold.push_back(msSince(t0));
    if (!gallery) return 1;
    rows = gallery->size();
    t0 = Clock::now();
    auto again = Queries::localGallery(ctx, nullptr);
    warm.push_back(msSince(t0));
    raw.push_back(rawGalleryMs((*coordinator)->db()));
  }
  double rawMs = median(raw);
  std::printf("gallery fetch, %zu rows, fresh context: %.2f ms wall, %.2f ms CPU (goal < 20 ms; "
              "raw SQLite %.2f ms, ratio %.2f)\n",
              rows, median(cold), median(coldCpu), rawMs, median(cold) / rawMs);
  std::printf("gallery fetch, %zu rows, objects already loaded: %.2f ms\n", rows, median(warm));

  // Save of one new panorama with its image and thumbnail.
  std::vector<double> saves, saveCpu, rawSaves;
  Context ctx(**coordinator, notes);
  for (int run = 0; run < 9; ++run) {
    newPanorama(ctx, count + run, image, thumb);
    auto t0 = Clock::now();
    double c0 = cpuMs();
    if (!ctx.save().ok()) return 1;
    saveCpu.push_back(cpuMs() - c0);
    saves.push_back(msSince(t0));
  }
  // Baseline: one transaction inserting the same image bytes with plain SQLite.
  sqlite3* db = (*coordinator)->db();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO \"PanoramaImage\" (\"panorama\", \"data\") VALUES (0, ?)", -1,
                     &st, nullptr);
  for (int run = 0; run < 9; ++run) {
    auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_blob64(st, 1, image.data(), image.size(), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    rawSaves.push_back(msSince(t0));
  }
  sqlite3_finalize(st);
  std::printf("save of a new panorama with a %.1f MB image: %.2f ms wall, %.2f ms CPU (goal < 30 "
              "ms; raw SQLite %.2f ms, ratio %.2f)\n",
              imageMb, median(saves), median(saveCpu), median(rawSaves),
              median(saves) / median(rawSaves));

  coordinator->reset();
  if (keep) return 0;
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  if (ownDir) fs::remove_all(dir);
  return 0;
}
