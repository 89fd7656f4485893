// The page of a published panorama (image/HANDLE) with the viewer, the viewer document it shows
// (image/HANDLE/krpano.xml, written by the application's own document writer), the viewer's files
// (viewer/...), and local previews of panoramas that are not published (viewer/previews/...).
#include <httplib.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "DevService.h"
#include "PanoramaProcessor.h"
#include "ServiceDatabase.h"
#include "ServiceHttp.h"
#include "ViewerPages.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "viewing/ViewerDocument.h"

namespace kv::devservice {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace http;

namespace {

// Absolute system path served in place of the viewer folder, only when the request is exactly
// three.module.js.
constexpr char kThreeModule[] = "/usr/share/javascript/three/three.module.js";

// The page refreshes itself this often while the panorama is processed.
constexpr int kProcessingRefreshSeconds = 5;

// A non-empty string column as it is; null, a number or an empty string gives `fallback`, so
// optional columns either fall back or drop out of the page.
std::string textOr(const json& v, const std::string& fallback) {
  return v.is_string() && !v.get<std::string>().empty() ? v.get<std::string>() : fallback;
}

// Calendar date in UTC of a Unix time, with fractions dropped; 0 gives "1970-01-01".
std::string isoDate(double unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// One link-preview tag; only `content` is escaped, so `property` must be one of the fixed og:
// names that the page route passes.
std::string metaProperty(const std::string& property, const std::string& content) {
  return "<meta property=\"" + property + "\" content=\"" + http::htmlEscape(content) + "\">\n";
}

}  // namespace

// The title appears twice, escaped both times: in <title> with the site name, and in the <h1>. The
// .meta rule draws a middle dot between neighbouring spans, which is how the page route separates
// author, dates and place.
std::string sitePage(const std::string& title, const std::string& body, const std::string& head) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n"
         "<title>" +
         http::htmlEscape(title) + " - Kelvora</title>\n" + head +
         "<style>body{margin:0;font:16px/1.5 "
         "sans-serif;color:#222;background:#f4f4f4}"
         "header{background:#1d2b36;color:#fff;padding:10px 20px}header "
         "a{color:#fff;"
         "text-decoration:none;font-weight:bold}main{max-width:1100px;margin:0 "
         "auto;padding:16px 20px}"
         ".viewer{width:100%;height:min(70vh,640px);border:0;background:#"
         "202020;display:block}"
         ".meta{color:#555}.meta span+span:before{content:' \\00b7 '}</style>\n"
         "</head><body><header><a href=\"/\">Kelvora</a></header><main>\n<h1>" +
         http::htmlEscape(title) + "</h1>\n" + body + "\n</main></body></html>\n";
}

bool sendBrowserError(const httplib::Request& req, httplib::Response& res, int status,
                      const std::string& title, const std::string& message) {
  // Prefix tests: requests under the JSON, media, storage and push paths never get an HTML page,
  // whatever their Accept header says.
  if (req.path.rfind("/mapi/", 0) == 0 || req.path.rfind("/media/", 0) == 0 ||
      req.path.rfind("/storage/", 0) == 0 || req.path.rfind("/push/", 0) == 0) {
    return false;
  }
  // A missing Accept header reads as an empty string, so a client that does not ask for text/html
  // gets false and keeps the JSON error.
  if (req.get_header_value("Accept").find("text/html") == std::string::npos) return false;
  res.status = status;
  res.set_content(sitePage(title, "<p>" + http::htmlEscape(message) +
                                      "</p><p><a href=\"/\">Kelvora home</a></p>"),
                  "text/html; charset=utf-8");
  return true;
}

// Looks in this order: the configured directory, then $KELVORA_RESOURCES/viewer, then a
// resources/viewer folder holding krpano.html in the executable's folder or up to five of its
// parents, then the source tree named at build time. With none of these, it returns an empty path.
fs::path DevService::viewerDirectory() const {
  if (!options_.viewerDirectory.empty()) return options_.viewerDirectory;
  if (const char* dir = std::getenv("KELVORA_RESOURCES")) return fs::path(dir) / "viewer";
  std::error_code ec;
  // If /proc/self/exe cannot be read, ec ends the loop before its first pass.
  fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (int i = 0; !ec && i < 6 && !at.empty(); ++i, at = at.parent_path()) {
    if (fs::exists(at / "resources/viewer/krpano.html")) return at / "resources/viewer";
    // At the filesystem root the parent is the path itself, so the walk ends there instead of
    // testing the root again.
    if (at == at.parent_path()) break;
  }
#ifdef KV_SOURCE_DIR
  return fs::path(KV_SOURCE_DIR) / "resources/viewer";
#else
  return {};
#endif
}

void DevService::registerViewerRoutes() {
  // The viewer's files: plain names only, so no request reaches outside the folder.
  server_->Get(R"(/viewer/(three\.module|[a-z][a-z0-9_-]{0,40})\.(js|css|html))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 // The pattern admits only three.module or a lowercase name of at most 41
                 // characters, with one of three extensions, so no slash or dot-dot can reach the
                 // path built below.
                 const std::string name = req.matches[1].str(), ext = req.matches[2].str();
                 // three.module.css or .html still come from the viewer folder; only the .js is
                 // mapped to the system file.
                 fs::path path = name == "three.module" && ext == "js"
                                     ? fs::path(kThreeModule)
                                     : viewerDirectory() / (name + "." + ext);
                 // A missing or unreadable file gives a 404 HTML page, whatever the Accept header.
                 auto text = platform::readTextFile(path);
                 if (!text) {
                   res.status = 404;
                   return res.set_content(sitePage("Not found", "<p>No such file.</p>"),
                                          "text/html; charset=utf-8");
                 }
                 const char* type = ext == "js"    ? "text/javascript; charset=utf-8"
                                    : ext == "css" ? "text/css; charset=utf-8"
                                                   : "text/html; charset=utf-8";
                 // no-cache makes browsers revalidate, so edited viewer files show on the next
                 // load.
                 res.set_header("Cache-Control", "no-cache");
                 res.set_content(*text, type);
               }));

  // Previews: a JPEG posted here is shown by the viewer page at the address answered. Loopback
  // service only; a signed-in user is required and only 50 previews are kept.
  server_->Post(
      "/viewer/previews", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // Without a user from requireUser, the handler stops here and writes nothing more.
        auto user = requireUser(req, res);
        if (!user) return;
        const std::string& body = req.body;
        // Only the first two bytes are checked: FF D8 is the JPEG start-of-image marker.
        if (body.size() < 4 || static_cast<unsigned char>(body[0]) != 0xFF ||
            static_cast<unsigned char>(body[1]) != 0xD8) {
          return sendError(res, 400, "Not a JPEG", "The preview must be a JPEG image.");
        }
        // 16 random bytes give 32 hexadecimal characters, the length that the preview GET route
        // accepts.
        const std::string id = http::randomHex(16);
        const fs::path dir = options_.dataDir / "previews";
        if (auto st = platform::makeDirectories(dir); !st)
          return sendError(res, 500, "Server error", "The preview cannot be kept.");
        std::vector<std::uint8_t> bytes(body.begin(), body.end());
        if (auto st = platform::writeFileAtomically(dir / (id + ".jpg"), bytes); !st)
          return sendError(res, 500, "Server error", "The preview cannot be kept.");
        // Pruning runs after the write and goes by write time, so the new preview stays among the
        // 50 kept.
        prunePreviews(dir, 50);
        // pageUrl opens the viewer page on this preview; imageUrl is the JPEG itself.
        sendJson(res, {{"pageUrl", baseUrl() + "viewer/krpano.html?image=previews/" + id + ".jpg"},
                       {"imageUrl", baseUrl() + "viewer/previews/" + id + ".jpg"}});
      }));
  server_->Get(
      R"(/viewer/previews/([a-f0-9]{32})\.jpg)",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The id matched as exactly 32 hex characters, so the file name cannot leave the previews
        // folder.
        auto bytes =
            platform::readFile(options_.dataDir / "previews" / (req.matches[1].str() + ".jpg"));
        if (!bytes) return sendError(res, 404, "Not found", "No such preview.");
        res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), "image/jpeg");
      }));

  // The viewer document of a published panorama, from the same record the JSON interface sends.
  server_->Get(
      R"(/image/([A-Za-z0-9]{1,32})/krpano\.xml)",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        // Only rows in state 5 or above are answered; a panorama still in state 2 gets 404, as the
        // tests expect.
        auto row = db_->queryOne("SELECT * FROM panoramas WHERE handle = ? AND state >= 5",
                                 {req.matches[1].str()});
        if (!row || row->is_null())
          return sendError(res, 404, "Not found", "No such published panorama.");
        const json o = panoramaObject(*row, std::nullopt, std::nullopt);
        viewing::ViewerPanorama p;
        p.imageType = o["image_type"].get<std::string>();
        p.horizontalFov = o["horizontalFov"].get<float>();
        p.vlookatmin = o["vlookatmin"].get<float>();
        p.vlookatmax = o["vlookatmax"].get<float>();
        p.cube = viewing::CubeCache(o["cube_faces"]);
        p.imageCache = viewing::ImageCache(o["image"]);
        // Only the exact value "1" turns gyroscope control on; the test finds a plugin element in
        // the document only then.
        const bool gyro = req.get_param_value("gyro") == "1";
        // no-store keeps the document, which is built from the current time, out of caches.
        res.set_header("Cache-Control", "no-store");
        res.set_content(
            viewing::viewerDocumentXml(
                p, gyro, viewing::referenceDateSeconds(static_cast<double>(std::time(nullptr)))),
            "application/xml; charset=utf-8");
      }));

  // The page of a panorama: the viewer, its title, author, date, place and description, a link to
  // the full image, and the link-preview tags.
  server_->Get(R"(/image/([A-Za-z0-9]{1,32}))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 const std::string handle = req.matches[1].str();
                 // The join supplies the author's name; a panorama whose user row is gone gets the
                 // not-found page.
                 auto row = db_->queryOne(
                     "SELECT p.*, u.name AS author, u.handle AS "
                     "author_handle FROM panoramas p "
                     "JOIN users u ON u.id = p.user_id WHERE p.handle = ?",
                     {handle});
                 res.set_header("Content-Type", "text/html; charset=utf-8");
                 if (!row || row->is_null()) {
                   res.status = 404;
                   return res.set_content(
                       sitePage("Panorama not found",
                                "<p>There is no panorama at this address. It may have been "
                                "deleted by its author.</p><p><a href=\"/\">Kelvora "
                                "home</a></p>"),
                       "text/html; charset=utf-8");
                 }
                 const json& r = *row;
                 const std::string id = handle;  // published media go by the random handle
                 const std::string title = textOr(r["title"], "Untitled panorama");
                 const std::string media = baseUrl() + "media/panoramas/" + id + "/";
                 const std::string pageUrl = baseUrl() + "image/" + handle;
                 // State decides the page: 5 and above shows the viewer, 4 a failure note, and
                 // anything lower a page that reloads itself.
                 const std::int64_t state = r["state"].get<std::int64_t>();

                 // Every field taken from the row is escaped here; the author name may carry
                 // markup, as the test user's name does.
                 std::string meta =
                     "<span>by " + http::htmlEscape(textOr(r["author"], "someone")) + "</span>";
                 const std::string taken = textOr(r["date_created"], "");
                 if (!taken.empty()) meta += "<span>taken " + http::htmlEscape(taken) + "</span>";
                 // published_at is in Unix seconds; a null or text value leaves the date out.
                 if (r["published_at"].is_number())
                   meta +=
                       "<span>published " + isoDate(r["published_at"].get<double>()) + "</span>";
                 const std::string place = textOr(r["location_title"], "");
                 if (!place.empty()) meta += "<span>" + http::htmlEscape(place) + "</span>";

                 std::string head, body;
                 // Link-preview tags appear only for a viewable panorama; og:description falls
                 // back to the title.
                 if (state >= 5) {
                   head = metaProperty("og:title", title) + metaProperty("og:type", "website") +
                          metaProperty("og:url", pageUrl) +
                          metaProperty("og:image", media + "facebook.jpg") +
                          metaProperty("og:description", textOr(r["description"], title));
                   body =
                       "<iframe class=\"viewer\" title=\"Panorama viewer\" "
                       "allowfullscreen "
                       "allow=\"fullscreen; gyroscope; accelerometer\" "
                       "src=\"/viewer/krpano.html"
                       "?xml=/image/" +
                       handle + "/krpano.xml\"></iframe>\n";
                 } else if (state == 4) {
                   body = "<p>This panorama could not be processed.</p>\n";
                 } else {
                   head = "<meta http-equiv=\"refresh\" content=\"" +
                          std::to_string(kProcessingRefreshSeconds) + "\">\n";
                   body =
                       "<p>This panorama is being processed. This page shows it as "
                       "soon as it "
                       "is ready.</p>\n";
                 }
                 body += "<p class=\"meta\">" + meta + "</p>\n";
                 const std::string description = textOr(r["description"], "");
                 if (!description.empty()) body += "<p>" + http::htmlEscape(description) + "</p>\n";
                 if (state >= 5) {
                   body += "<p><a href=\"" + media + "original.jpg\">Full image (JPEG)</a></p>\n";
                 }
                 res.set_content(sitePage(title, body, head), "text/html; charset=utf-8");
               }));
}

// Keeps the `keep` most recently written regular files in `dir` and removes the rest. With 53
// files and keep 50, the loop removes the three oldest (i = 0, 1, 2). Listing and removal errors
// are swallowed through ec.
void DevService::prunePreviews(const fs::path& dir, std::size_t keep) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) files.emplace_back(e.last_write_time(ec), e.path());
  }
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i].second, ec);
}

// Inserts a panorama row in state 2 for the named user, with a fixed place and date, the handle
// doubling as content_md5, and the current time as published_at. It then writes the JPEG as
// original.jpg in the panorama's folder, queues processing and waits up to two minutes. Returns
// the handle; an unknown user or any failed step returns an error.
Result<std::string> DevService::publishPanoramaForTesting(const std::string& userHandle,
                                                          const std::vector<std::uint8_t>& jpeg,
                                                          double horizontalFovDeg,
                                                          double verticalFovDeg,
                                                          const std::string& title) {
  auto user = db_->queryOne("SELECT id FROM users WHERE handle = ?", {userHandle});
  if (!user || user->is_null()) return Error("no user " + userHandle);
  // "t" plus 10 hex characters, within the 1 to 32 letters and digits that the /image routes
  // accept.
  const std::string handle = "t" + http::randomHex(5);
  auto id = db_->execute(
      "INSERT INTO panoramas(user_id, handle, state, title, description, "
      "horizontal_fov, "
      "vertical_fov, content_md5, published_at, location_title, date_created) "
      "VALUES (?, ?, 2, ?, '', ?, ?, ?, ?, 'Test place', '2026-12-13')",
      {(*user)["id"], handle, title, horizontalFovDeg, verticalFovDeg, handle,
       static_cast<double>(std::time(nullptr))});
  if (!id) return id.error();
  if (auto st = platform::makeDirectories(panoramaDir(*id)); !st) return st.error();
  if (auto st = platform::writeFileAtomically(panoramaDir(*id) / "original.jpg", jpeg); !st)
    return st.error();
  enqueueProcessing(*id);
  if (!waitUntilProcessed(std::chrono::minutes(2))) return Error("processing did not finish");
  return handle;
}

}  // namespace kv::devservice
