// upload_bench: the upload of a 5 MB panorama over loopback HTTPS to the stand-in service (token,
// multipart post with Content-MD5, redirect to the service's answer), as the sync manager runs
// it. Prints the time per upload, the throughput and the peak resident memory, and how much the
// resident set grew while uploading compared with one copy of the image.
//
//   build/publish-release/bench/upload_bench [runs]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "devservice/DevService.h"
#include "devservice/PanoramaProcessor.h"
#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "service/api/APIClient.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/PanoramaImage.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/User.h"

namespace {

long rssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The peak resident set since the last resetPeak() (VmHWM; Linux resets it through clear_refs).
long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A noisy equirectangular JPEG of at least `bytes` bytes (noise compresses badly, like detail).
std::vector<std::uint8_t> panoramaOfAtLeast(std::size_t bytes) {
  std::mt19937 rng(7);
  for (int width = 1600;; width += 200) {
    kv::devservice::RgbImage img{
        width, width / 2,
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * width / 2 * 3)};
    for (auto& px : img.pixels) px = static_cast<std::uint8_t>(rng());
    auto jpeg = kv::devservice::encodeJpeg(img, 95);
    if (jpeg && jpeg->size() >= bytes) return *jpeg;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/kelvora-upload-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);

  platform::RunLoop loop;
  platform::RunLoop::setMain(&loop);
  loop.bindToCurrentThread();
  platform::NotificationCenter notes;
  platform::Application::shared().setState(platform::ApplicationState::kActive);

  devservice::DevServiceOptions options;
  options.dataDir = dir / "service";
  options.fastPasswordHashing = true;
  auto service = devservice::DevService::start(options);
  if (!service) {
    std::fprintf(stderr, "upload_bench: %s\n", service.error().message.c_str());
    return 1;
  }
  (*service)->pauseProcessing(true);  // the upload alone is measured
  (void)(*service)->createUser("bench@example.org", "Bench", "secret-1");
  service::APIClientOptions api;
  api.http.caFile = (*service)->caFile().string();
  service::APIClient::configureSharedClient((*service)->serviceUrl(), api);

  auto coordinator = std::move(*store::PersistentStoreCoordinator::open(dir / "KVR.sqlite"));
  store::Context context(*coordinator, notes);
  auto* user = store::User::createNewManagedObjectInContext(context);
  std::vector<std::uint8_t> jpeg = panoramaOfAtLeast(5u << 20);
  const double mb = jpeg.size() / 1048576.0;

  platform::UserDefaults defaults;
  service::PanoramaPublisher publisher(defaults);
  service::Credentials credentials{"bench@example.org", "bench", "secret-1"};

  double totalSeconds = 0;
  long worstGrowthKb = 0;
  for (int run = 0; run < runs; ++run) {
    auto* p = store::Panorama::createNewManagedObjectInContext(context);
    auto* image = store::PanoramaImage::createNewManagedObjectInContext(context);
    image->setData(jpeg);
    p->setImage(image);
    p->setUser(user);
    p->setDateCreated(std::chrono::system_clock::now() + std::chrono::seconds(run));
    p->setState(service::kStateQueued);
    (void)context.save();
    context.refreshObject(image, false);  // as after a launch: the blob is read when asked for
    (void)image->data();                  // the one read from the store
    long before = rssKb();
    resetPeak();

    bool done = false, failed = false;
    auto start = std::chrono::steady_clock::now();
    publisher.publishPanoramaWithCredentials(
        *p, credentials, false, false, [&](const nlohmann::json&, std::int64_t) { done = true; },
        [&](const service::ErrorCache& e) {
          std::fprintf(stderr, "upload failed: %d\n", e.code);
          failed = done = true;
        });
    while (!done) {
      loop.runUntilIdle();
      if (!done) usleep(200);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) return 1;
    totalSeconds += seconds;
    worstGrowthKb = std::max(worstGrowthKb, peakKb() - before);
    std::printf("run %d: %.1f ms, %.1f MB/s\n", run + 1, seconds * 1000, mb / seconds);
  }
  std::printf("image: %.2f MB; uploads: %d; mean %.1f ms (%.1f MB/s)\n", mb, runs,
              totalSeconds / runs * 1000, mb * runs / totalSeconds);
  std::printf("peak RSS %.1f MB; largest growth of the peak during an upload %.1f MB "
              "(one image copy = %.1f MB; the in-process service streams to disk)\n",
              peakKb() / 1024.0, worstGrowthKb / 1024.0, mb);
  service::APIClient::setSharedClientForTesting(nullptr);
  (*service)->stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
