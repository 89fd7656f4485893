/*
 * Stamps a finished panorama JPEG with Exif and photo-sphere XMP metadata through Exiv2, and reads
 * such metadata back. attribute() is the shared path: it checks the JPEG header and opens the
 * bytes in memory. It then sets the field-of-view comment, the capture time and, when asked, GPS
 * rationals, adds GPano fields placing the image within a full equirectangular sphere, and returns
 * the rewritten bytes. Each Exiv2 entry point calls initExiv2 first, so the toolkit and the
 * namespace are set up once across threads.
 */
#include "capture/stitch/output/ImageMetadata.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>

#include "capture/stitch/JpegPlanes.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {

constexpr char kGPanoNamespace[] = "http://ns.google.com/photos/1.0/panorama/";

// Exiv2's XMP toolkit must be set up once before threads use it; GPano is registered with it.
void initExiv2() {
  // call_once runs the setup a single time, even when several threads arrive together.
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    try {
      // ns() throws when the prefix is unknown, and only then is the namespace registered; a
      // failed registration is only logged.
      Exiv2::XmpProperties::ns("GPano");
    } catch (const std::exception&) {
      try {
        Exiv2::XmpProperties::registerNs(kGPanoNamespace, "GPano");
      } catch (const std::exception& e) {
        LOG(ERROR) << "metadata: cannot register the GPano namespace: " << e.what();
      }
    }
  });
}

std::string nowExifDate() {
  // Exif's date format, in local time; localtime_r avoids the shared static buffer that localtime
  // returns.
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &local);
  return buf;
}

// Degrees as the three rationals of an Exif GPS coordinate (seconds to 1/10000).
std::string gpsRationals(double degrees) {
  // The sign is dropped here, since the hemisphere goes into the Ref tag. The whole angle is
  // rounded to 1/10000 second first, so the split has no rounding carries: 12.5 degrees is
  // 450,000,000 units, giving d = 12, rem = 18,000,000, m = 30, s = 0, written "12/1 30/1
  // 0/10000".
  degrees = std::fabs(degrees);
  const long totalTenThousandths = std::lround(degrees * 3600.0 * 10000.0);
  const long d = totalTenThousandths / (3600L * 10000L);
  const long rem = totalTenThousandths - d * 3600L * 10000L;
  const long m = rem / (60L * 10000L);
  const long s = rem - m * 60L * 10000L;
  return std::to_string(d) + "/1 " + std::to_string(m) + "/1 " + std::to_string(s) + "/10000";
}

double parseRationals(const Exiv2::Value& v) {
  double out = 0;
  // Degrees plus minutes / 60 plus seconds / 3600 over at most three values. The result is a
  // magnitude.
  const double scale[3] = {1, 1 / 60.0, 1 / 3600.0};
  for (long i = 0; i < v.count() && i < 3; ++i) out += v.toFloat(i) * scale[i];
  return out;
}

struct Options {
  bool gps = false;
  double latitude = 0, longitude = 0;
};

Result<std::vector<std::uint8_t>> attribute(std::span<const std::uint8_t> jpeg, double fovx,
                                            const Options& opt, const PanoramaShape& shape) {
  initExiv2();
  // Parsed before Exiv2 is touched; its width and height size the GPano fields below.
  auto header = readJpegHeader(jpeg);
  if (!header) {
    LOG(ERROR) << "Could not create image destination";
    return Error("Could not create image destination: " + header.error().message);
  }
  try {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (!image.get()) return Error("Could not create image destination");
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    // readPanoramaMetadata strips the "charset=Ascii " prefix again, up to the first space.
    exif["Exif.Photo.UserComment"] = "charset=Ascii " + userCommentWithFovX(fovx);
    exif["Exif.Photo.DateTimeOriginal"] = nowExifDate();
    if (opt.gps) {
      exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
      // Exif GPS coordinates are unsigned rationals, so the value is made as that type and read
      // from gpsRationals' text.
      Exiv2::Value::AutoPtr lat = Exiv2::Value::create(Exiv2::unsignedRational);
      lat->read(gpsRationals(opt.latitude));
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), lat.get());
      exif["Exif.GPSInfo.GPSLatitudeRef"] = latitudeRefWithLatitude(opt.latitude);
      Exiv2::Value::AutoPtr lng = Exiv2::Value::create(Exiv2::unsignedRational);
      lng->read(gpsRationals(opt.longitude));
      exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), lng.get());
      exif["Exif.GPSInfo.GPSLongitudeRef"] = longitudeRefWithLongitude(opt.longitude);
    }
    // Photo-sphere XMP: the image is the cropped part of a full 360 x 180 equirectangular
    // sphere whose width follows from the horizontal field of view.
    if (fovx > 0) {
      const int w = header->width, h = header->height;
      // Example: w = 4000, h = 1000 and fovx = 180 give fullW = 8000 and fullH = 4000, so the crop
      // sits 2000 pixels from the left and 1500 from the top. A closed strip, or a fovx of 360 or
      // more, spans the whole width.
      const int fullW = shape.closed || fovx >= 360
                            ? w
                            : static_cast<int>(std::lround(w * 360.0 / fovx));
      const int fullH = fullW / 2;
      Exiv2::XmpData& xmp = image->xmpData();
      xmp["Xmp.GPano.UsePanoramaViewer"] = "True";
      xmp["Xmp.GPano.ProjectionType"] = "equirectangular";
      xmp["Xmp.GPano.CroppedAreaImageWidthPixels"] = std::to_string(w);
      xmp["Xmp.GPano.CroppedAreaImageHeightPixels"] = std::to_string(h);
      xmp["Xmp.GPano.FullPanoWidthPixels"] = std::to_string(fullW);
      // max keeps the full height at least h when the crop is taller than half the full width; the
      // top offset is then clamped to 0.
      xmp["Xmp.GPano.FullPanoHeightPixels"] = std::to_string(std::max(fullH, h));
      xmp["Xmp.GPano.CroppedAreaLeftPixels"] = std::to_string((fullW - w) / 2);
      xmp["Xmp.GPano.CroppedAreaTopPixels"] = std::to_string(std::max(0, (fullH - h) / 2));
      if (shape.sourcePhotos > 0)
        xmp["Xmp.GPano.SourcePhotosCount"] = std::to_string(shape.sourcePhotos);
    }
    // Rewrites the in-memory io, which is then read back whole from its start; an empty or short
    // read is an error.
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    std::vector<std::uint8_t> out(io.size());
    if (out.empty() ||
        io.read(out.data(), static_cast<long>(out.size())) != static_cast<long>(out.size())) {
      LOG(ERROR) << "Could not create data from image destination";
      return Error("Could not create data from image destination");
    }
    return out;
  } catch (const std::exception& e) {
    LOG(ERROR) << "Could not create data from image destination: " << e.what();
    return Error(std::string("Could not create data from image destination: ") + e.what());
  }
}

}  // namespace

std::string userCommentWithFovX(double fovx) {
  char buf[64];
  // Whole numbers below 1e15 print with no decimal point, e.g. 360 as "360".
  if (std::floor(fovx) == fovx && std::fabs(fovx) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", fovx);
  } else {
    // Shortest text that reads back as the same number.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(buf, sizeof buf, "%.*g", precision, fovx);
      if (std::strtod(buf, nullptr) == fovx) break;
    }
  }
  return std::string("Kelvora-compatible; HFOV=") + buf;
}

double latitudeWithLatitude(double latitude) { return std::fabs(latitude); }
double longitudeWithLongitude(double longitude) { return std::fabs(longitude); }
// The GPS tags hold magnitudes plus a hemisphere letter; 0 counts as north and east.
std::string latitudeRefWithLatitude(double latitude) { return latitude < 0 ? "S" : "N"; }
std::string longitudeRefWithLongitude(double longitude) { return longitude < 0 ? "W" : "E"; }

Result<std::vector<std::uint8_t>> attributedImageDataWithFovX(std::span<const std::uint8_t> jpeg,
                                                              double fovx, double latitude,
                                                              double longitude,
                                                              const PanoramaShape& shape) {
  return attribute(jpeg, fovx, Options{true, latitude, longitude}, shape);
}

Result<std::vector<std::uint8_t>> attributedImageDataWithFovX(std::span<const std::uint8_t> jpeg,
                                                              double fovx,
                                                              const PanoramaShape& shape) {
  return attribute(jpeg, fovx, Options{}, shape);
}

double fovYForImage(int width, int height, double fovx) {
  if (width <= 0 || height <= 0) return 0;
  constexpr double kDegToRad = 0.01745329238474369, kRadToDeg = 57.295780181884766;
  // Example: 1000 x 500 at 90 degrees gives 2 atan(0.5) ≈ 53.1 degrees. At 360 degrees, an 8000 x
  // 2000 panorama has 8 · 360 / 8000 = 0.36 degrees, tan ≈ 0.00628, times 125 ≈ 0.785, so fovy = 2
  // atan(0.785) ≈ 76.3 degrees.
  if (fovx < 180) {
    // A perspective picture: fovy = 2 atan(H / W tan(fovx / 2)).
    return 2 * std::atan(static_cast<double>(height) / width * std::tan(fovx * kDegToRad * 0.5)) *
           kRadToDeg;
  }
  // From 180 degrees on the perspective formula breaks down (tan of half of fovx is infinite,
  // then negative, and 0 at 360). Our panoramas have columns linear in yaw with square pixels
  // at the horizon and rows linear in tan(pitch), as the export draws them in 16-column bands:
  // fovy = 2 atan(H / 16 tan(8 fovx / W)).
  return 2 * std::atan(height / 16.0 * std::tan(8.0 * fovx * kDegToRad / width)) * kRadToDeg;
}

Result<nlohmann::json> attributedDictionaryWithFovX(std::span<const std::uint8_t> jpeg,
                                                     double fovx, double latitude,
                                                     double longitude) {
  // The metadata is written first and the size is read from the result. The dictionary keeps
  // latitude and longitude with their signs.
  auto data = attributedImageDataWithFovX(jpeg, fovx, latitude, longitude);
  if (!data) return data.error();
  auto header = readJpegHeader(*data);
  if (!header) return header.error();
  nlohmann::json out;
  out["fovx"] = fovx;
  out["fovy"] = fovYForImage(header->width, header->height, fovx);
  out["latitude"] = latitude;
  out["longitude"] = longitude;
  return out;
}

// The 35 mm equivalent focal length, or 0 when the bytes are not an image, the tag is missing or
// Exiv2 throws.
double focalLength35mmOfJpeg(std::span<const std::uint8_t> jpeg) {
  initExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (!image.get()) return 0;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.FocalLengthIn35mmFilm"));
    if (it == exif.end() || it->count() == 0) return 0;
    return it->toFloat(0);
  } catch (const std::exception&) {
    return 0;
  }
}

Result<PanoramaMetadata> readPanoramaMetadata(std::span<const std::uint8_t> jpeg) {
  initExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (!image.get()) return Error("not an image");
    image->readMetadata();
    PanoramaMetadata out;
    const Exiv2::ExifData& exif = image->exifData();
    auto text = [&](const char* key) -> std::string {
      auto it = exif.findKey(Exiv2::ExifKey(key));
      return it == exif.end() ? std::string() : it->toString();
    };
    out.userComment = text("Exif.Photo.UserComment");
    // Drops a leading "charset=…" marker up to the first space; a marker with no space leaves an
    // empty comment.
    if (out.userComment.rfind("charset=", 0) == 0) {
      const auto space = out.userComment.find(' ');
      out.userComment = space == std::string::npos ? "" : out.userComment.substr(space + 1);
    }
    out.dateTimeOriginal = text("Exif.Photo.DateTimeOriginal");
    auto lat = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
    auto lng = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"));
    // GPS counts only when both coordinates are present. The values are magnitudes, and the
    // hemisphere is in the Ref strings.
    if (lat != exif.end() && lng != exif.end()) {
      out.hasGps = true;
      out.latitude = parseRationals(lat->value());
      out.longitude = parseRationals(lng->value());
      out.latitudeRef = text("Exif.GPSInfo.GPSLatitudeRef");
      out.longitudeRef = text("Exif.GPSInfo.GPSLongitudeRef");
    }
    const Exiv2::XmpData& xmp = image->xmpData();
    // A missing GPano field reads as 0, so 0 in the result also stands for absent.
    auto xmpInt = [&](const char* key) {
      auto it = xmp.findKey(Exiv2::XmpKey(key));
      return it == xmp.end() ? 0 : static_cast<int>(it->toLong());
    };
    auto pt = xmp.findKey(Exiv2::XmpKey("Xmp.GPano.ProjectionType"));
    if (pt != xmp.end()) out.projectionType = pt->toString();
    out.fullWidth = xmpInt("Xmp.GPano.FullPanoWidthPixels");
    out.fullHeight = xmpInt("Xmp.GPano.FullPanoHeightPixels");
    out.croppedWidth = xmpInt("Xmp.GPano.CroppedAreaImageWidthPixels");
    out.croppedHeight = xmpInt("Xmp.GPano.CroppedAreaImageHeightPixels");
    out.croppedLeft = xmpInt("Xmp.GPano.CroppedAreaLeftPixels");
    out.croppedTop = xmpInt("Xmp.GPano.CroppedAreaTopPixels");
    out.sourcePhotos = xmpInt("Xmp.GPano.SourcePhotosCount");
    return out;
  } catch (const std::exception& e) {
    return Error(std::string("cannot read metadata: ") + e.what());
  }
}

}  // namespace kv::capture
