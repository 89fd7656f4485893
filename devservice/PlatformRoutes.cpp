/*
 * Emulates the sign-in, posting and venue endpoints of three social platforms and serves map
 * tiles, all on the given HTTPS server. The handler lambdas share one Platforms object through a
 * shared_ptr, so it lives as long as the routes. That object keeps two tables: tokens issued per
 * platform, and the posts and check-ins made with them. A client first calls a platform's
 * authorisation route, which stores a token and hands it back in the callback fragment. Later
 * calls must present that token, or they get that platform's error shape. Venues are read from the
 * missions table.
 */
#include "PlatformRoutes.h"

#include <httplib.h>

#include <algorithm>
#include <ctime>

#include "MapTiles.h"
#include "ServiceDatabase.h"
#include "ServiceHttp.h"

namespace kv::devservice {

using nlohmann::json;
using namespace http;

namespace {

// The token text is the prefix followed by randomHex(16), so Twitter tokens begin with "tw".
std::string randomToken(const char* prefix) {
  return prefix + randomHex(16);
}

// The token of a request: "Authorization: Bearer T", or the platform's own parameter.
std::string requestToken(const httplib::Request& req, const char* param) {
  const std::string auth = req.get_header_value("Authorization");
  // rfind at position 0 matches only at the start. 7 is the length of "Bearer ", so "Bearer abc"
  // yields "abc"; without that header the named request parameter is used.
  if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
  return http::param(req, param);
}

// Issues and checks tokens and records posts, over the shared database.
class Platforms {
 public:
  // Creates both tables when absent; the results of these statements are discarded.
  explicit Platforms(ServiceDatabase& db) : db_(db) {
    (void)db_.execute(
        "CREATE TABLE IF NOT EXISTS social_tokens (token TEXT PRIMARY KEY, platform TEXT NOT NULL, "
        "client_id TEXT NOT NULL, created_at REAL NOT NULL)");
    (void)db_.execute(
        "CREATE TABLE IF NOT EXISTS social_posts (id INTEGER PRIMARY KEY, platform TEXT NOT NULL, "
        "kind TEXT NOT NULL, payload TEXT NOT NULL, created_at REAL NOT NULL)");
  }

  // The authorisation page, approved at once: back to the callback with a new token, or an
  // error when the callback is not the one registered for the application.
  void authorize(const httplib::Request& req, httplib::Response& res, const std::string& platform,
                 const std::string& expectedCallbackPrefix) {
    const std::string client = http::param(req, "client_id");
    const std::string redirect = http::param(req, "redirect_uri");
    if (client.empty() || redirect.rfind(expectedCallbackPrefix, 0) != 0) {
      return sendError(res, 400, "Bad request", "Unknown application or callback address.");
    }
    // The token prefix is the platform's first two letters: "fa", "tw" or "fo".
    const std::string token = randomToken(platform.substr(0, 2).c_str());
    (void)db_.execute("INSERT INTO social_tokens VALUES (?, ?, ?, ?)",
                      {token, platform, client, static_cast<double>(std::time(nullptr))});
    res.status = 302;
    // A 302 sends the client to its own redirect_uri, with the token in the URL fragment rather
    // than the query.
    res.set_header("Location", redirect + "#access_token=" + token + "&expires_in=5183999");
  }

  // Valid only if a row pairs this token with this platform, so a Twitter token is refused on
  // Facebook routes. queryOne yields null JSON when no row matches, and a database error also
  // counts as invalid.
  bool validToken(const std::string& platform, const std::string& token) {
    if (token.empty()) return false;
    auto row = db_.queryOne("SELECT 1 AS ok FROM social_tokens WHERE token = ? AND platform = ?",
                            {token, platform});
    return row && !row->is_null();
  }

  // The payload is stored as its JSON text, with the current Unix time.
  void record(const std::string& platform, const std::string& kind, const json& payload) {
    (void)db_.execute(
        "INSERT INTO social_posts(platform, kind, payload, created_at) VALUES (?, ?, ?, ?)",
        {platform, kind, payload.dump(), static_cast<double>(std::time(nullptr))});
  }

  ServiceDatabase& db() { return db_; }

 private:
  ServiceDatabase& db_;
};

// Builds a Graph-style error body. Code 190 is reported with type OAuthException, and any other
// code with GraphMethodException.
void facebookError(httplib::Response& res, int status, const std::string& message, int code) {
  sendJson(res,
           {{"error",
             {{"message", message},
              {"type", code == 190 ? "OAuthException" : "GraphMethodException"},
              {"code", code}}}},
           status);
}

// The error comes as an array holding one code/message pair.
void twitterError(httplib::Response& res, int status, int code, const std::string& message) {
  sendJson(res, {{"errors", json::array({{{"code", code}, {"message", message}}})}}, status);
}

// The meta code repeats the HTTP status, and response is an empty object.
void foursquareError(httplib::Response& res, int status, const std::string& type,
                     const std::string& detail) {
  sendJson(res,
           {{"meta", {{"code", status}, {"errorType", type}, {"errorDetail", detail}}},
            {"response", json::object()}},
           status);
}

}  // namespace

void registerPlatformRoutes(httplib::SSLServer& server, ServiceDatabase& db) {
  auto platforms = std::make_shared<Platforms>(db);

  // --- Facebook ----------------------------------------------------------------------------------
  server.Get("/facebook/dialog/oauth",
             guarded([platforms](const httplib::Request& req, httplib::Response& res) {
               platforms->authorize(req, res, "facebook",
                                    "fb" + http::param(req, "client_id") + "://");
             }));
  server.Get("/facebook/me",
             guarded([platforms](const httplib::Request& req, httplib::Response& res) {
               if (!platforms->validToken("facebook", requestToken(req, "access_token")))
                 return facebookError(res, 400, "Invalid OAuth access token.", 190);
               sendJson(res, {{"id", "100001"},
                              {"name", "Kelvora Tester"},
                              {"picture", {{"url", "https://127.0.0.1/facebook/picture.jpg"}}}});
             }));
  server.Post("/facebook/me/feed",
              guarded([platforms](const httplib::Request& req, httplib::Response& res) {
                if (!platforms->validToken("facebook", requestToken(req, "access_token")))
                  return facebookError(res, 400, "Invalid OAuth access token.", 190);
                json post = json::object();
                // Copies only these five fields, and only those the request sent.
                for (const char* key : {"link", "name", "description", "picture", "message"})
                  if (req.has_param(key)) post[key] = req.get_param_value(key);
                if (!post.contains("link") && !post.contains("message"))
                  return facebookError(res, 400, "A post needs a link or a message.", 100);
                platforms->record("facebook", "feed", post);
                // The post id is "100001_" followed by the current Unix time.
                sendJson(res, {{"id", "100001_" + std::to_string(std::time(nullptr))}});
              }));

  // --- Twitter -----------------------------------------------------------------------------------
  server.Get("/twitter/oauth/authorize",
             guarded([platforms](const httplib::Request& req, httplib::Response& res) {
               platforms->authorize(req, res, "twitter", "kelvoratwitter://");
             }));
  server.Post("/twitter/1.1/statuses/update.json",
              guarded([platforms](const httplib::Request& req, httplib::Response& res) {
                if (!platforms->validToken("twitter", requestToken(req, "access_token")))
                  return twitterError(res, 401, 89, "Invalid or expired token.");
                const std::string status = http::param(req, "status");
                if (status.empty())
                  return twitterError(res, 400, 170, "Missing required parameter: status.");
                // Characters, not bytes (UTF-8 continuation bytes do not count).
                const auto length = std::count_if(status.begin(), status.end(), [](char c) {
                  // A byte starts a character unless its top two bits are 10, the UTF-8
                  // continuation pattern. So "é" is two bytes but counts once, and the 280 limit
                  // applies to characters.
                  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                });
                if (length > 280)
                  return twitterError(res, 403, 186, "Status is over 280 characters.");
                platforms->record("twitter", "status", {{"status", status}});
                // The id is 1000000 plus the current time modulo 1000000, so it lies between
                // 1000000 and 1999999.
                sendJson(res, {{"id_str", std::to_string(1000000 + std::time(nullptr) % 1000000)},
                               {"text", status}});
              }));

  // --- Foursquare
  // ----------------------------------------------------------------------------------
  server.Get("/foursquare/oauth2/authenticate",
             guarded([platforms](const httplib::Request& req, httplib::Response& res) {
               platforms->authorize(req, res, "foursquare", "fsqkelvora://foursquare");
             }));
  server.Get(
      "/foursquare/v2/venues/search",
      guarded([platforms](const httplib::Request& req, httplib::Response& res) {
        if (!platforms->validToken("foursquare", requestToken(req, "oauth_token")))
          return foursquareError(res, 401, "invalid_auth", "OAuth token invalid or revoked.");
        const std::string ll = http::param(req, "ll");
        // ll is "lat,lng", and without a comma both values become NaN and fail the check below.
        // strtod on the whole string stops at the comma, so "52.5,13.4" gives 52.5 and 13.4.
        const auto comma = ll.find(',');
        char* end1 = nullptr;
        char* end2 = nullptr;
        const double lat = comma == std::string::npos ? NAN : std::strtod(ll.c_str(), &end1);
        const double lng =
            comma == std::string::npos ? NAN : std::strtod(ll.c_str() + comma + 1, &end2);
        // Non-finite values, a latitude beyond ±90 and a longitude beyond ±180 all get a 400.
        if (!std::isfinite(lat) || !std::isfinite(lng) || std::abs(lat) > 90 || std::abs(lng) > 180)
          return foursquareError(res, 400, "param_error", "Must provide a valid ll.");
        std::string query = http::param(req, "query");
        // The query and the titles are both lowercased, so matching is a case-insensitive
        // substring test; an empty query matches every venue.
        std::transform(query.begin(), query.end(), query.begin(), ::tolower);
        json venues = json::array();
        std::vector<std::pair<double, json>> found;
        // Only missions with a foursquare_id act as venues. If this query fails, the answer is an
        // empty venue list.
        if (auto rows = platforms->db().query("SELECT foursquare_id, title, location_title, lat, "
                                              "lng FROM missions WHERE foursquare_id "
                                              "IS NOT NULL");
            rows) {
          for (const auto& r : *rows) {
            std::string name = r["title"].get<std::string>();
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (!query.empty() && lower.find(query) == std::string::npos) continue;
            const double d = distanceMeters(lat, lng, r["lat"], r["lng"]);
            // Each match is paired with its distance for sorting. A non-text location title
            // becomes an empty address, and the reported distance is truncated to whole metres.
            found.emplace_back(
                d,
                json{
                    {"id", r["foursquare_id"]},
                    {"name", name},
                    {"location",
                     {{"address", r["location_title"].is_string() ? r["location_title"] : json("")},
                      {"lat", r["lat"]},
                      {"lng", r["lng"]},
                      {"distance", static_cast<long>(d)}}}});
          }
        }
        // Nearest venue first.
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& f : found) venues.push_back(std::move(f.second));
        sendJson(res, {{"meta", {{"code", 200}}}, {"response", {{"venues", venues}}}});
      }));
  server.Post(
      "/foursquare/v2/checkins/add",
      guarded([platforms](const httplib::Request& req, httplib::Response& res) {
        if (!platforms->validToken("foursquare", requestToken(req, "oauth_token")))
          return foursquareError(res, 401, "invalid_auth", "OAuth token invalid or revoked.");
        const std::string venue = http::param(req, "venueId");
        auto row =
            platforms->db().queryOne("SELECT title FROM missions WHERE foursquare_id = ?", {venue});
        // A venue id counts only if some mission carries it; queryOne's null result means none
        // does.
        if (venue.empty() || !row || row->is_null())
          return foursquareError(res, 400, "param_error",
                                 "Value " + venue + " is invalid for venue id.");
        json checkin = {{"venueId", venue},
                        {"broadcast", http::param(req, "broadcast")},
                        {"ll", http::param(req, "ll")}};
        // The shout is recorded only when sent.
        if (req.has_param("shout")) checkin["shout"] = req.get_param_value("shout");
        platforms->record("foursquare", "checkin", checkin);
        // The check-in id is a random token with prefix "c", and the venue name is the mission's
        // title.
        sendJson(res, {{"meta", {{"code", 200}}},
                       {"response",
                        {{"checkin",
                          {{"id", randomToken("c")},
                           {"venue", {{"id", venue}, {"name", (*row)["title"]}}}}}}}});
      }));

  // --- Map tiles
  // -----------------------------------------------------------------------------------
  server.Get(R"(/tiles/(\d{1,2})/(\d{1,7})/(\d{1,7})\.jpg)",
             guarded([](const httplib::Request& req, httplib::Response& res) {
               // The route pattern allows at most 2 digits for z and 7 for x and y, so stoi cannot
               // overflow an int.
               const int z = std::stoi(req.matches[1].str());
               const int x = std::stoi(req.matches[2].str());
               const int y = std::stoi(req.matches[3].str());
               auto jpeg = renderTileJpeg(sharedMapTileData(), z, x, y);
               // A falsy result from renderTileJpeg becomes a 404.
               if (!jpeg) return sendError(res, 404, "Not found", "There is no such tile.");
               // Clients may cache tiles for 86400 seconds, which is one day.
               res.set_header("Cache-Control", "public, max-age=86400");
               res.set_content(reinterpret_cast<const char*>(jpeg->data()), jpeg->size(),
                               "image/jpeg");
             }));
}

}  // namespace kv::devservice
