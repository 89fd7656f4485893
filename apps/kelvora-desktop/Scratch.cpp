/*
 * Fills a store with sample panoramas and answers the explore map's requests with a fixed set of
 * places, so screens have content without the service. landscapeJpeg paints a small landscape
 * whose colours and shapes depend on a variant number and returns it encoded as JPEG.
 * addScratchPanoramas uses those pictures as thumbnails and, on request, full images, cycling six
 * titles, places and states. scratchExploreFeed answers each request synchronously from a constant
 * list filtered by the requested box.
 */
#include "Scratch.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <chrono>
#include <string>
#include <vector>

#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/Tag.h"

namespace kv::desktop {
namespace {

std::vector<std::uint8_t> landscapeJpeg(int width, int height, int variant) {
  QImage img(width, height, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Hue steps 47 degrees per variant, e.g. variant 3 gives 141; the sky stops add 30 and 40, the
  // hills take the opposite hue (321).
  const int hue = (variant * 47) % 360;
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor::fromHsv(hue, 120, 120));
  sky.setColorAt(0.6, QColor::fromHsv((hue + 30) % 360, 90, 240));
  sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 250));
  p.fillRect(img.rect(), sky);
  QPainterPath hills;
  hills.moveTo(0, height);
  // Points every width/16 pixels, for 192 pixels every 12, 17 points in all; each y lies between
  // 0.43 and 0.67 of the height.
  for (int x = 0; x <= width; x += width / 16) {
    const double y = height * (0.55 + 0.12 * std::sin((x + variant * 37) * 0.02));
    hills.lineTo(x, y);
  }
  hills.lineTo(width, height);
  p.fillPath(hills, QColor::fromHsv((hue + 180) % 360, 90, 70));
  p.setBrush(QColor(255, 240, 200));
  p.setPen(Qt::NoPen);
  // The sun's x moves from 0.2 to 0.7 of the width with variant % 6; its radius is 0.08 of the
  // height.
  p.drawEllipse(QPointF(width * (0.2 + 0.1 * (variant % 6)), height * 0.3), height * 0.08,
                height * 0.08);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPEG", 85);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

void addScratchPanoramas(store::Context& context, std::size_t count, bool images) {
  static const char* const kTitles[] = {"Harbour at dawn",  "Old town square", "Pine ridge",
                                        "Lighthouse point", "Market hall",     "Frozen lake"};
  static const char* const kPlaces[] = {"Porto Vecchio",  "Riverside",       "North Cape",
                                        "Bay of Islands", "Central Station", "Lake Ilmen"};
  static const std::int64_t kStates[] = {6, 5, -1, -2, 1, 2};
  // Panorama i is created at start + i minutes, so the last one is dated six minutes before now
  // and none is later than its publish date.
  const auto start = std::chrono::system_clock::now() - std::chrono::minutes(count + 5);
  std::vector<std::uint8_t> thumbs[6];
  // Six thumbnails are encoded once and shared by every panorama with the same index k.
  for (int i = 0; i < 6; ++i) thumbs[i] = landscapeJpeg(192, 96, i);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = i % 6;
    auto* p = store::Panorama::createNewManagedObjectInContext(context);
    // Titles get a number only when there are more than six, e.g. i = 7 gives "Old town square 8".
    p->setTitle(std::string(kTitles[k]) + (count > 6 ? " " + std::to_string(i + 1) : ""));
    p->setDesc("A calm morning; the light came up over the water while I turned.");
    p->setDateCreated(start + std::chrono::minutes(i));
    p->setState(kStates[k]);
    // Only states 6, 5 and 2 get a panorama id (1000 + i) and a publish date; state -1 alone gets
    // a progress.
    if (kStates[k] >= 5 || kStates[k] == 2) {
      p->setPanoramaId(static_cast<std::int64_t>(1000 + i));
      p->setDatePublished(std::chrono::system_clock::now() - std::chrono::minutes(2));
    }
    if (kStates[k] == -1) p->setProgress(0.42);
    // The place title is set only when the panorama has a location.
    if (auto* place = p->location()) place->setTitle(std::string(kPlaces[k]));
    auto* thumb = store::PanoramaThumbnail::createNewManagedObjectInContext(context);
    thumb->setData(thumbs[k]);
    p->setThumbnail(thumb);
    // Full 2048×1024 images and two new tags each are made only for the first six panoramas, and
    // only when `images` is set.
    if (images && i < 6) {
      auto* image = store::PanoramaImage::createNewManagedObjectInContext(context);
      image->setData(landscapeJpeg(2048, 1024, static_cast<int>(k)));
      p->setImage(image);
      for (const char* t : {"sea", "morning"}) {
        auto* tag = store::Tag::createNewManagedObjectInContext(context);
        tag->setTitle(std::string(t));
        tag->setPanorama(p);
      }
    }
  }
  (void)context.save();
}

explore::ExploreFeed scratchExploreFeed() {
  // The first coordinate, the integer and the failure callback are ignored; `ok` is called once
  // before the function returns, with an empty list when no sample falls in the box.
  return [](std::optional<explore::Coordinate>, explore::Coordinate nw, explore::Coordinate se, int,
            service::ItemCache::ListSuccess ok, service::ItemCache::Failure) {
    struct Sample {
      const char* title;
      double lat, lng;
      bool mission;
    };
    static constexpr Sample kSamples[] = {
        {"Dragon bridge", 46.0519, 14.5103, false},  {"Triple bridge", 46.0511, 14.5063, false},
        {"Castle hill", 46.0490, 14.5086, true},     {"Tivoli park", 46.0560, 14.4950, false},
        {"Old town square", 46.0480, 14.5060, true}, {"Trnovo", 46.0400, 14.5000, false},
        {"Bezigrad", 46.0700, 14.5100, false},       {"Fuzine castle", 46.0530, 14.5600, true},
        {"Smarna gora", 46.1290, 14.4630, false},    {"Barje marshes", 46.0150, 14.4800, false},
    };
    std::vector<std::shared_ptr<service::ItemCache>> items;
    long long id = 1;
    for (const auto& s : kSamples) {
      // The id is counted before the box test, so each sample keeps the same id (2 to 11 by
      // position) whichever samples are filtered out.
      ++id;
      // A sample is kept when se.latitude ≤ lat ≤ nw.latitude and nw.longitude ≤ lng ≤
      // se.longitude; points on the edges count as inside.
      if (s.lat > nw.latitude || s.lat < se.latitude || s.lng < nw.longitude ||
          s.lng > se.longitude) {
        continue;
      }
      const nlohmann::json location = {{"lat", s.lat}, {"lng", s.lng}, {"title", "Ljubljana"}};
      std::shared_ptr<service::ItemCache> item;
      // Missions become MissionCache items with the mission annotation type; all other samples
      // become panoramas with the panorama annotation type.
      if (s.mission) {
        item = std::make_shared<service::MissionCache>(
            nlohmann::json{{"mission_id", id}, {"title", s.title}, {"location", location}});
        item->annotationType = service::ItemCache::kMissionAnnotation;
      } else {
        item = std::make_shared<service::PanoramaCache>(
            nlohmann::json{{"panorama_id", id},
                           {"title", s.title},
                           {"author", {{"username", "ana"}, {"handle", "ana1"}}},
                           {"location", location}});
        item->annotationType = service::ItemCache::kPanoramaAnnotation;
      }
      items.push_back(std::move(item));
    }
    ok(std::move(items));
  };
}

}  // namespace kv::desktop
