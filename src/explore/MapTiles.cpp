/*
 * Supplies the explore map's tiles and a flat picture of the map. mapTileUrlTemplate takes the
 * tile URL from a config file or derives it from the service's base URL. CachedTileSource fetches
 * tiles through the image cacher and tracks tickets of loads still running so its destructor can
 * cancel them. renderMapSnapshot paints placed tiles and visible pins onto an RGB canvas and
 * encodes it as JPEG with TurboJPEG.
 */
#include "explore/MapTiles.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "platform/Files.h"
#include "platform/Json.h"

namespace kv::explore {

std::string mapTileUrlTemplate(const platform::Config& config,
                               const std::filesystem::path& configFile) {
  std::error_code ec;
  // The error_code overload makes an inaccessible path read as absent instead of throwing.
  if (std::filesystem::exists(configFile, ec)) {
    if (auto text = platform::readTextFile(configFile)) {
      if (auto j = platform::json::parse(*text); j && j->is_object()) {
        auto it = j->find("mapTileUrl");
        if (it != j->end() && it->is_string() && !it->get<std::string>().empty())
          return it->get<std::string>();
      }
    }
  }
  const std::string& base = config.serviceBaseUrl;
  const auto scheme = base.find("://");
  const auto slash = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) +
         "tiles/{z}/{x}/{y}.jpg";
}

// The callbacks capture this, so loads still in flight are cancelled before the source goes away.
CachedTileSource::~CachedTileSource() {
  for (auto ticket : pending_) cacher_.cancelLoad(ticket);
}

void CachedTileSource::fetchTile(const std::string& url,
                                 std::function<void(ui::TileImage)> onDone) {
  // The cacher answers at once from memory or disk, before the ticket is known.
  auto answered = std::make_shared<bool>(false);
  // Shared with the callback because the ticket is known only after the call returns; an immediate
  // answer erases a ticket still 0, and line-later insertion is then skipped.
  auto ticket = std::make_shared<viewing::ImageCacher::Ticket>(0);
  *ticket = cacher_.loadImageWithUrlString(
      url, /*persist=*/true,
      [this, answered, ticket, onDone = std::move(onDone)](const auto& result) {
        *answered = true;
        pending_.erase(*ticket);
        // A failed load is delivered as a null image.
        onDone(result ? *result : nullptr);
      });
  // Only loads that will answer later are tracked, so pending_ counts fetches still in flight.
  if (!*answered) pending_.insert(*ticket);
}

namespace {

// Packed RGB, three bytes per pixel row by row, starting as grey 236; set ignores points outside
// the canvas.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int width, int height)
      : w(width), h(height), px(static_cast<std::size_t>(width) * height * 3, 236) {}
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

// Decodes a tile and draws it scaled into the square at (left, top) of `size` points.
bool drawTile(Canvas& c, const std::vector<std::uint8_t>& jpeg, double left, double top,
              double size) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int tw = 0, th = 0, sub = 0, space = 0;
  std::vector<std::uint8_t> rgb;
  // The header is read first to size the buffer; tiles wider or taller than 4096 pixels are
  // refused.
  bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &tw, &th, &sub, &space) == 0 &&
            tw > 0 && th > 0 && tw <= 4096 && th <= 4096;
  if (ok) {
    rgb.resize(static_cast<std::size_t>(tw) * th * 3);
    ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), tw, 0, th, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  if (!ok) return false;
  // Destination square clipped to the canvas; fractional edges widen it to whole pixels.
  const int x0 = std::max(0, static_cast<int>(std::floor(left)));
  const int y0 = std::max(0, static_cast<int>(std::floor(top)));
  const int x1 = std::min(c.w, static_cast<int>(std::ceil(left + size)));
  const int y1 = std::min(c.h, static_cast<int>(std::ceil(top + size)));
  for (int y = y0; y < y1; ++y) {
    // Nearest-neighbour sampling from each pixel's centre: with top 10, size 256 and a 512-row
    // tile, y = 10 reads row 0.5 / 256 * 512 = 1.
    const int sy = std::clamp(static_cast<int>((y + 0.5 - top) / size * th), 0, th - 1);
    for (int x = x0; x < x1; ++x) {
      const int sx = std::clamp(static_cast<int>((x + 0.5 - left) / size * tw), 0, tw - 1);
      const auto* p = &rgb[(static_cast<std::size_t>(sy) * tw + sx) * 3];
      c.set(x, y, p[0], p[1], p[2]);
    }
  }
  return true;
}

// Fills pixels within radius of the rounded centre, then a white border 1 pixel wide, or 2 when
// ring is set; the scan reaches radius + 2 so the wider border fits.
void disc(Canvas& c, double cx, double cy, double radius, const std::uint8_t fill[3], bool ring) {
  const int r = static_cast<int>(std::ceil(radius)) + 2;
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x) {
      const double d = std::hypot(x, y);
      const int px = static_cast<int>(std::lround(cx)) + x,
                py = static_cast<int>(std::lround(cy)) + y;
      if (d <= radius)
        c.set(px, py, fill[0], fill[1], fill[2]);
      else if (d <= radius + (ring ? 2.0 : 1.0))
        c.set(px, py, 255, 255, 255);
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> renderMapSnapshot(const ClusteringMapView& view,
                                                    const ui::MapTileLayer& tiles) {
  const ui::Size size = view.map().viewSize();
  Canvas canvas(static_cast<int>(std::lround(size.width)),
                static_cast<int>(std::lround(size.height)));
  for (const auto& t : tiles.placedTiles(view.map())) {
    const bool drawn =
        t.image && drawTile(canvas, *t.image, t.placed.left, t.placed.top, t.placed.size);
    if (drawn) continue;
    // A blank square with a faint outline where a tile is missing.
    for (int i = 0; i < static_cast<int>(t.placed.size); ++i) {
      canvas.set(static_cast<int>(t.placed.left) + i, static_cast<int>(t.placed.top), 210, 210,
                 210);
      canvas.set(static_cast<int>(t.placed.left), static_cast<int>(t.placed.top) + i, 210, 210,
                 210);
    }
  }
  static const std::uint8_t kPanorama[3] = {33, 99, 196};
  static const std::uint8_t kMission[3] = {230, 126, 34};
  for (const auto& a : view.annotations()) {
    const PinView* v = view.viewForAnnotation(*a);
    const auto* pin = dynamic_cast<const Annotation*>(a.get());
    // Pins without a view, with a hidden view, or whose annotation is not an Annotation are
    // skipped.
    if (!v || v->hidden || !pin) continue;
    const ui::Point p = view.pointForCoordinate(a->coordinate);
    const bool cluster = a->isClusterAnnotation();
    // Clusters are drawn larger, radius 9 against 6, with the 2-pixel white ring; the fill colour
    // tells a panorama from a mission.
    disc(canvas, p.x, p.y, cluster ? 9 : 6, pin->isPanorama() ? kPanorama : kMission, cluster);
  }
  tjhandle tj = tjInitCompress();
  if (!tj) return Error("cannot encode the map");
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // Quality 90 with no chroma subsampling.
  const int rc = tjCompress2(tj, canvas.px.data(), canvas.w, 0, canvas.h, TJPF_RGB, &out, &outSize,
                             TJSAMP_444, 90, 0);
  std::vector<std::uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + outSize);
  // The buffer is freed and the handle destroyed before rc is checked, so neither leaks on
  // failure.
  tjFree(out);
  tjDestroy(tj);
  if (rc != 0) return Error("cannot encode the map");
  return jpeg;
}

}  // namespace kv::explore
