// DevService: the read queries of published panoramas, favourites, updates and deletions,
// accounts, missions, location reports and the activation report.
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "DevService.h"
#include "PanoramaProcessor.h"
#include "ServiceDatabase.h"
#include "ServiceHttp.h"
#include "platform/Json.h"

namespace kv::devservice {

using nlohmann::json;
using namespace http;

namespace {

// Passed to paramInt as the default and the upper bound of the "limit" parameter of the paged
// lists (panoramaList and favorite_users).
constexpr int kDefaultLimit = 10;
constexpr int kMaxLimit = 50;

// Seconds since the epoch as a double; every created_at written in this file comes from here.
double now() { return static_cast<double>(std::time(nullptr)); }

// Used for columns that hold JSON as text (levels, tags): a non-string value such as SQL NULL, or
// text that does not parse, yields `fallback` instead.
json parseOr(const json& text, json fallback) {
  if (!text.is_string()) return fallback;
  auto parsed = platform::json::parse(text.get<std::string>());
  return parsed ? *parsed : fallback;
}

// Both coordinates are needed; with one missing the result is empty and callers report a distance
// of 0 or answer 400.
std::optional<std::pair<double, double>> pointParam(const httplib::Request& req) {
  auto lat = paramDouble(req, "lat"), lng = paramDouble(req, "lng");
  if (!lat || !lng) return std::nullopt;
  return std::make_pair(*lat, *lng);
}

// Keeps only letters and digits, lowercased, and stops at 20 of them: "Ann-Marie O'Neil" gives
// "annmarieoneil". A name with no letter or digit gives "user".
std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.size() >= 20) break;
  }
  return out.empty() ? "user" : out;
}

bool plausibleEmail(const std::string& email) {
  auto at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 &&
         email.find('.', at) != std::string::npos &&
         email.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// The row must carry handle and name columns; the name is shown as "username".
json DevService::userObject(const json& row) {
  return {{"handle", row["handle"]}, {"username", row["name"]}};
}

// The share is rounded down by integer division and the user counts in the total, so nobody
// reaches 100: with 8 users of whom 3 have fewer points, 300 / 8 gives 37. An unknown id makes the
// inner subquery NULL, nothing compares less, and the result is 0.
std::int64_t DevService::ranking(std::int64_t userId) {
  // The share of users, in per cent, with fewer points than this user.
  auto row = db_->queryOne(
      "SELECT (SELECT COUNT(*) FROM users WHERE points < (SELECT points FROM users WHERE id = ?)) "
      "AS fewer, (SELECT COUNT(*) FROM users) AS total", {userId});
  if (!row || row->is_null()) return 0;
  std::int64_t total = (*row)["total"];
  return total == 0 ? 0 : (*row)["fewer"].get<std::int64_t>() * 100 / total;
}

// The result is ignored; an unknown id changes no row.
void DevService::addPoints(std::int64_t userId, int points) {
  (void)db_->execute("UPDATE users SET points = points + ? WHERE id = ?", {points, userId});
}

// Besides the row (which must have id, handle and user_id), each call runs two or three more
// queries (author, the viewer's favourite, the latest fans), so a list of N panoramas costs up to
// 3N extra queries.
json DevService::panoramaObject(const json& row, std::optional<std::int64_t> viewerId,
                                std::optional<std::pair<double, double>> from) {
  const std::int64_t id = row["id"];
  // Media live under the panorama's random handle, not its sequential id: nobody can list them.
  const std::string media = baseUrl() + "media/panoramas/" + row["handle"].get<std::string>() + "/";
  json o;
  o["title"] = row["title"].is_string() ? row["title"] : json("");
  o["description"] = row["description"].is_string() ? row["description"] : json("");
  // Missing coordinates become 0, 0, and the distance is then measured to that point.
  double lat = row["lat"].is_number() ? row["lat"].get<double>() : 0;
  double lng = row["lng"].is_number() ? row["lng"].get<double>() : 0;
  o["location"] = {{"lat", lat}, {"lng", lng},
                   {"title", row["location_title"].is_string() ? row["location_title"] : json("")}};
  o["distance"] = from ? distanceMeters(from->first, from->second, lat, lng) : 0.0;
  auto author = db_->queryOne("SELECT handle, name FROM users WHERE id = ?", {row["user_id"]});
  // An author row that cannot be found is shown as an empty object rather than failing the record.
  o["author"] = author && !author->is_null() ? userObject(*author) : json::object();
  json faces = json::object();
  // One address per cube side, all under the panorama's media directory.
  for (const char* side : kCubeSides) faces[side] = media + "faces/" + side + ".jpg";
  o["cube_faces"] = faces;
  // The placeholders #{side}, #{level} and %v_%h are left in the address for the client to fill
  // per tile.
  o["image"] = {{"url", media + "tiles/#{side}/#{level}/%v_%h.jpg"},
                {"levels", parseOr(row["levels"], json::array())}};
  o["facebook_thumbnail_url"] = media + "facebook.jpg";
  o["handle"] = row["handle"];
  // A NULL field of view is treated as a full sphere, 360 by 180.
  double hfov = row["horizontal_fov"].is_number() ? row["horizontal_fov"].get<double>() : 360;
  double vfov = row["vertical_fov"].is_number() ? row["vertical_fov"].get<double>() : 180;
  o["horizontalFov"] = hfov;
  o["verticalFov"] = vfov;
  // The vertical look limits sit symmetrically around the horizon: a vertical field of 90 gives
  // -45 and 45.
  o["vlookatmin"] = -vfov / 2;
  o["vlookatmax"] = vfov / 2;
  // The 0.1 degree margins absorb rounding: 359.95 by 180 is spherical, 360 by 120 cylindrical,
  // 200 by 180 partial.
  o["image_type"] = hfov >= 359.9 ? (vfov >= 179.9 ? "spherical" : "cylindrical") : "partial";
  bool favorite = false;
  // Only a signed-in viewer can have a favourite; anonymous requests always get false.
  if (viewerId) {
    auto f = db_->queryOne("SELECT 1 AS x FROM favorites WHERE user_id = ? AND panorama_id = ?",
                           {*viewerId, id});
    favorite = f && !f->is_null();
  }
  o["isFavorite"] = favorite;
  o["panorama_id"] = id;
  o["thumbnail_url"] = media + "thumb.jpg";
  o["square_thumbnail_url"] = media + "square.jpg";
  o["url"] = media + "original.jpg";
  o["tags"] = parseOr(row["tags"], json::array());
  // The ten users who favoured it most recently; a failed query leaves the list empty.
  json fans = json::array();
  if (auto rows = db_->query(
          "SELECT u.handle, u.name FROM favorites f JOIN users u ON u.id = f.user_id "
          "WHERE f.panorama_id = ? ORDER BY f.created_at DESC LIMIT 10", {id}); rows) {
    for (const auto& r : *rows) fans.push_back(userObject(r));
  }
  o["favorite_users"] = fans;
  return o;
}

// `whereAndOrder` is pasted after "p.state = 5 AND", so it must begin with a condition (callers
// use "1" for none) and may add " ORDER BY ..."; `binds` fill its '?' marks in order. The answer
// holds the total match count and one page of records.
json DevService::panoramaList(const std::string& whereAndOrder, std::vector<json> binds,
                              const httplib::Request& req,
                              std::optional<std::pair<double, double>> from) {
  auto viewer = authenticate(req);
  std::optional<std::int64_t> viewerId;
  if (viewer) viewerId = viewer->id;
  // The count takes only the filter and the values bound in it (the order may bind more).
  const std::string where = whereAndOrder.substr(0, whereAndOrder.find(" ORDER BY"));
  const auto whereBinds = static_cast<std::size_t>(std::count(where.begin(), where.end(), '?'));
  auto total = db_->queryOne(
      "SELECT COUNT(*) AS n FROM panoramas p WHERE p.state = 5 AND " + where,
      std::vector<json>(binds.begin(), binds.begin() + std::min(whereBinds, binds.size())));
  // Appended after the caller's binds to match the trailing "LIMIT ? OFFSET ?".
  std::int64_t offset = paramInt(req, "offset", 0, 0, 1 << 30);
  std::int64_t limit = paramInt(req, "limit", kDefaultLimit, 1, kMaxLimit);
  binds.push_back(limit);
  binds.push_back(offset);
  json list = json::array();
  if (auto rows = db_->query("SELECT p.* FROM panoramas p WHERE p.state = 5 AND " + whereAndOrder +
                                 " LIMIT ? OFFSET ?", binds); rows) {
    for (const auto& r : *rows) list.push_back(panoramaObject(r, viewerId, from));
  }
  // A failed count shows 0 while the page may still have records.
  return {{"panoramas_count", total && !total->is_null() ? (*total)["n"] : json(0)},
          {"panoramas", list}};
}

// lat and lng are converted to double without a check; a NULL coordinate makes the nlohmann
// conversion throw.
json DevService::missionObject(const json& row, std::optional<std::pair<double, double>> from) {
  double lat = row["lat"], lng = row["lng"];
  return {{"mission_id", row["id"]},
          {"handle", row["handle"]},
          {"title", row["title"]},
          {"description", row["description"]},
          {"location", {{"lat", lat}, {"lng", lng}, {"title", row["location_title"]}}},
          {"distance", from ? distanceMeters(from->first, from->second, lat, lng) : 0.0},
          {"foursquare", {{"foursquare_id", row["foursquare_id"]}}}};
}

void DevService::registerQueryRoutes() {
  server_->Get(
      "/mapi/explore", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // All four corners are required; any one missing answers 400.
        auto nwLat = paramDouble(req, "nwLat"), nwLng = paramDouble(req, "nwLng");
        auto seLat = paramDouble(req, "seLat"), seLng = paramDouble(req, "seLng");
        if (!nwLat || !nwLng || !seLat || !seLng)
          return sendError(res, 400, "Bad request", "The map area is missing.");
        auto from = pointParam(req);
        // The order of the binds follows the SQL: south (seLat) and north (nwLat) for the latitude
        // BETWEEN, then west and east. A box with seLat above nwLat matches nothing, because
        // BETWEEN needs its low bound first.
        std::vector<json> box{*seLat, *nwLat, *nwLng, *seLng};
        // A map across the 180th meridian has its west edge east of its east edge.
        const std::string lngTest =
            *nwLng <= *seLng ? "lng BETWEEN ? AND ?" : "(lng >= ? OR lng <= ?)";
        json items = json::array();
        // Panoramas (newest first, at most 200) come before missions (at most 100) in one list;
        // panoramas are built without a viewer, so isFavorite is always false here.
        if (auto rows =
                db_->query("SELECT * FROM panoramas WHERE state = 5 AND lat BETWEEN ? AND ? AND " +
                               lngTest + " ORDER BY published_at DESC LIMIT 200",
                           box);
            rows)
          for (const auto& r : *rows) items.push_back(panoramaObject(r, std::nullopt, from));
        if (auto rows = db_->query(
                "SELECT * FROM missions WHERE lat BETWEEN ? AND ? AND " + lngTest + " LIMIT 100",
                box);
            rows)
          for (const auto& r : *rows) items.push_back(missionObject(r, from));
        // locations_count is the number of items in this answer, not of all matches.
        sendJson(res, {{"locations_count", items.size()}, {"locations", items}});
      }));

  server_->Get(
      "/mapi/panoramas/filter",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        // 0 is the seeded shuffle, 1 most viewed; any other value paramInt lets through, including
        // the default 2, gives newest first.
        std::int64_t filter = paramInt(req, "filter_id", 2, 0, 2);
        if (filter == 0) {
          // Featured: a shuffle that stays the same for one seed, so pages do not repeat.
          std::int64_t seed = paramInt(req, "seed", 0, 0, 1LL << 40);
          return sendJson(res, panoramaList("1 ORDER BY ((p.id * 2654435761 + ?) % 1000003), p.id",
                                            {seed}, req));
        }
        sendJson(res, panoramaList(filter == 1 ? "1 ORDER BY p.views DESC, p.id DESC"
                                               : "1 ORDER BY p.published_at DESC, p.id DESC",
                                   {}, req));
      }));

  server_->Get(
      "/mapi/panoramas/location",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        auto from = pointParam(req);
        if (!from) return sendError(res, 400, "Bad request", "The position is missing.");
        // Ordered by an equirectangular approximation of the distance, good enough for a list.
        double k = std::cos(from->first * 3.14159265358979 / 180.0);
        sendJson(res, panoramaList("p.lat IS NOT NULL ORDER BY ((p.lat - ?) * (p.lat - ?) + "
                                   "(p.lng - ?) * (p.lng - ?) * ?), p.id",
                                   {from->first, from->first, from->second, from->second, k * k},
                                   req, from));
      }));

  server_->Get(
      "/mapi/panoramas/favorites",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        // requireUser has already sent the 401 when it returns nothing.
        auto user = requireUser(req, res);
        if (!user) return;
        sendJson(res, panoramaList("p.id IN (SELECT panorama_id FROM favorites WHERE user_id = ?) "
                                   "ORDER BY p.id DESC",
                                   {user->id}, req));
      }));

  server_->Get(
      "/mapi/panoramas/tag", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The tags column holds a JSON array as text; json_each walks it and a tag must match
        // exactly.
        sendJson(res, panoramaList("EXISTS (SELECT 1 FROM json_each(p.tags) WHERE value = ?) "
                                   "ORDER BY p.published_at DESC, p.id DESC",
                                   {param(req, "tag")}, req));
      }));

  server_->Get(R"(/mapi/users/([A-Za-z0-9_-]{1,40})/panoramas)",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 // An unknown handle makes the subquery NULL, which matches no panorama: the
                 // answer is an empty list with a count of 0, not a 404.
                 sendJson(res, panoramaList("p.user_id = (SELECT id FROM users WHERE handle = ?) "
                                            "ORDER BY p.published_at DESC, p.id DESC",
                                            {req.matches[1].str()}, req));
               }));

  // Reports the state of the caller's own panoramas in any state; ids that are unknown or belong
  // to someone else are left out silently.
  server_->Get("/mapi/panoramas/upload_status",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 auto user = requireUser(req, res);
                 if (!user) return;
                 json list = json::array();
                 std::string ids = param(req, "panorama_ids");
                 std::size_t pos = 0;
                 int asked = 0;
                 // The loop reads at most 100 numeric ids. Setting pos past the end after the last
                 // piece reads the text after the last comma exactly once: "5,,7" yields "5", ""
                 // and "7".
                 while (pos <= ids.size() && asked < 100) {
                   std::size_t comma = ids.find(',', pos);
                   std::string item = ids.substr(
                       pos, comma == std::string::npos ? std::string::npos : comma - pos);
                   pos = comma == std::string::npos ? ids.size() + 1 : comma + 1;
                   char* end = nullptr;
                   long long id = std::strtoll(item.c_str(), &end, 10);
                   // A piece without leading digits is skipped and does not count towards the 100;
                   // strtoll reads "12x" as 12.
                   if (end == item.c_str()) continue;
                   ++asked;
                   auto row =
                       db_->queryOne("SELECT id, state FROM panoramas WHERE id = ? AND user_id = ?",
                                     {static_cast<std::int64_t>(id), user->id});
                   if (row && !row->is_null())
                     list.push_back({{"panorama_id", (*row)["id"]}, {"state", (*row)["state"]}});
                 }
                 sendJson(res, {{"panoramas", list}});
               }));

  // Only published panoramas (state 5) are shown, and every GET counts a view, which is what the
  // "most viewed" filter orders by.
  server_->Get(
      R"(/mapi/panoramas/(\d{1,12}))",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t id = std::stoll(req.matches[1].str());
        auto row = db_->queryOne("SELECT * FROM panoramas WHERE id = ? AND state = 5", {id});
        if (!row || row->is_null()) return sendError(res, 404, "Not found", "No such panorama.");
        (void)db_->execute("UPDATE panoramas SET views = views + 1 WHERE id = ?", {id});
        auto viewer = authenticate(req);
        sendJson(res, panoramaObject(*row, viewer ? std::optional(viewer->id) : std::nullopt,
                                     std::nullopt));
      }));

  server_->Get(
      R"(/mapi/panoramas/(\d{1,12})/info)",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t id = std::stoll(req.matches[1].str());
        // Unlike the record route this has no state condition, so it also answers for panoramas
        // not yet published; of the full record only two fields are sent.
        auto row = db_->queryOne("SELECT * FROM panoramas WHERE id = ?", {id});
        if (!row || row->is_null()) return sendError(res, 404, "Not found", "No such panorama.");
        auto viewer = authenticate(req);
        json o =
            panoramaObject(*row, viewer ? std::optional(viewer->id) : std::nullopt, std::nullopt);
        sendJson(res, {{"isFavorite", o["isFavorite"]}, {"favorite_users", o["favorite_users"]}});
      }));

  // Builds both the add and the remove handler; either one first checks that the panorama exists,
  // in any state. Removing a panorama that is not a favourite still answers an empty object.
  auto favorite = [this](bool add) {
    return guarded([this, add](const httplib::Request& req, httplib::Response& res) {
      auto user = requireUser(req, res);
      if (!user) return;
      std::int64_t id = std::stoll(req.matches[1].str());
      auto row = db_->queryOne("SELECT id FROM panoramas WHERE id = ?", {id});
      if (!row || row->is_null()) return sendError(res, 404, "Not found", "No such panorama.");
      // INSERT OR IGNORE turns a repeated add into no change when a constraint rejects the row;
      // created_at orders the fan lists.
      if (add)
        (void)db_->execute(
            "INSERT OR IGNORE INTO favorites(user_id, panorama_id, created_at) VALUES (?, ?, ?)",
            {user->id, id, now()});
      else
        (void)db_->execute("DELETE FROM favorites WHERE user_id = ? AND panorama_id = ?",
                           {user->id, id});
      sendJson(res, json::object());
    });
  };
  server_->Post(R"(/mapi/panoramas/(\d{1,12})/favorite)", favorite(true));
  server_->Delete(R"(/mapi/panoramas/(\d{1,12})/favorite)", favorite(false));

  server_->Get(
      R"(/mapi/panoramas/(\d{1,12})/favorite_users)",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The panorama's existence is not checked: an unknown id gives a count of 0 and an empty
        // list.
        std::int64_t id = std::stoll(req.matches[1].str());
        std::int64_t offset = paramInt(req, "offset", 0, 0, 1 << 30);
        std::int64_t limit = paramInt(req, "limit", kDefaultLimit, 1, kMaxLimit);
        auto total =
            db_->queryOne("SELECT COUNT(*) AS n FROM favorites WHERE panorama_id = ?", {id});
        json users = json::array();
        if (auto rows = db_->query(
                "SELECT u.handle, u.name FROM favorites f JOIN users u ON u.id = f.user_id "
                "WHERE f.panorama_id = ? ORDER BY f.created_at DESC LIMIT ? OFFSET ?",
                {id, limit, offset});
            rows)
          for (const auto& r : *rows) users.push_back(userObject(r));
        sendJson(res, {{"favorite_users_count", total ? (*total)["n"] : json(0)},
                       {"favorite_users", users}});
      }));

  server_->Get(
      R"(/mapi/panoramas/(\d{1,12})/related)",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t id = std::stoll(req.matches[1].str());
        // Missing coordinates of the panorama become 0, 0, and distances are then reported from
        // that point.
        auto row = db_->queryOne("SELECT lat, lng FROM panoramas WHERE id = ?", {id});
        if (!row || row->is_null()) return sendError(res, 404, "Not found", "No such panorama.");
        double lat = (*row)["lat"].is_number() ? (*row)["lat"].get<double>() : 0;
        double lng = (*row)["lng"].is_number() ? (*row)["lng"].get<double>() : 0;
        // Ranked by plain squared degree differences, without the latitude scaling the location
        // list uses; the filter "p.id != ?" takes the first bind, so the count query gets just the
        // id.
        sendJson(
            res,
            panoramaList(
                "p.id != ? ORDER BY ((p.lat - ?) * (p.lat - ?) + (p.lng - ?) * (p.lng - ?)), p.id",
                {id, lat, lat, lng, lng}, req, std::make_pair(lat, lng)));
      }));

  server_->Put(R"(/mapi/panoramas/(\d{1,12}))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 const std::int64_t id = std::stoll(req.matches[1].str());
                 // requireOwner has already answered 401, 404 or 403 when it returns nothing.
                 auto user = requireOwner(req, res, id);
                 if (!user) return;
                 json tags = json::array();
                 // Tags come from repeated "tags[]" parameters; empty values are dropped.
                 for (auto [it, end] = req.params.equal_range("tags[]"); it != end; ++it)
                   if (!it->second.empty()) tags.push_back(it->second);
                 // The address comes from "addressDictionary[...]" parameters. Its City replaces
                 // location_title only when present, because COALESCE keeps the old title when the
                 // bound value is null. Title and description are written from the request every
                 // time.
                 json address = bracketParams(req, "addressDictionary");
                 (void)db_->execute(
                     "UPDATE panoramas SET title = ?, description = ?, tags = ?, address = ?, "
                     "location_title = COALESCE(?, location_title) WHERE id = ?",
                     {param(req, "title"), param(req, "description"), jsonText(tags),
                      jsonText(address), address.contains("City") ? address["City"] : json(), id});
                 // Every update earns one point, and the answer carries the ranking after it.
                 addPoints(user->id, 1);
                 sendJson(res, {{"ranking", ranking(user->id)}});
               }));

  server_->Delete(R"(/mapi/panoramas/(\d{1,12}))",
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                    const std::int64_t id = std::stoll(req.matches[1].str());
                    auto user = requireOwner(req, res, id);
                    if (!user) return;
                    (void)db_->execute("DELETE FROM panoramas WHERE id = ?", {id});
                    std::error_code ec;
                    std::filesystem::remove_all(panoramaDir(id), ec);
                    sendJson(res, json::object());
                  }));

  // Each request, though a GET, adds one row.
  server_->Get("/mapi/stats/activation",
               guarded([this](const httplib::Request&, httplib::Response& res) {
                 (void)db_->execute("INSERT INTO activations(created_at) VALUES (?)", {now()});
                 sendJson(res, json::object());
               }));

  server_->Post(
      "/mapi/location", guarded([this](const httplib::Request& req, httplib::Response& res) {
        auto lat = paramDouble(req, "lat"), lng = paramDouble(req, "lng");
        if (!lat || !lng) return sendError(res, 400, "Bad request", "The position is missing.");
        (void)db_->execute(
            "INSERT INTO location_reports(lat, lng, accuracy, address, created_at) "
            "VALUES (?, ?, ?, ?, ?)",
            {*lat, *lng, paramDouble(req, "accuracy").value_or(0),
             jsonText(bracketParams(req, "address")), now()});
        // The same constant answer for every report.
        sendJson(res, {{"defaults_location_count", 3}, {"defaults_location_radius", 1000}});
      }));
}

// Unlike registration, the e-mail is not checked here; a duplicate is left to the insert, whose
// error is returned.
Result<std::string> DevService::createUser(const std::string& email, const std::string& name,
                                           const std::string& password) {
  std::string hash = hashPassword(password);
  if (hash.empty()) return Error("cannot hash the password");
  std::string handle = slug(name);
  // The handle tried first is the slug, then slug2, slug3 and so on. If "ann" through "ann49" are
  // all taken, the last pass sets "ann50", which is inserted without a check. A failed lookup (an
  // empty result) counts as taken and moves on to the next candidate.
  for (int attempt = 1; attempt < 50; ++attempt) {
    auto taken = db_->queryOne("SELECT id FROM users WHERE handle = ?", {handle});
    if (taken && taken->is_null()) break;
    handle = slug(name) + std::to_string(attempt + 1);
  }
  auto id = db_->execute("INSERT INTO users(email, name, handle, password_hash, created_at) "
                         "VALUES (?, ?, ?, ?, ?)", {email, name, handle, hash, now()});
  if (!id) return id.error();
  return handle;
}

void DevService::registerAccountRoutes() {
  server_->Post(
      "/mapi/users/register", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::string email = param(req, "email"), name = param(req, "name"),
                    password = param(req, "password");
        // Checks run in this order and each answers 422; name and password lengths are in bytes.
        if (!plausibleEmail(email))
          return sendError(res, 422, "Registration failed", "Please enter a valid e-mail address.");
        if (name.empty() || name.size() > 100)
          return sendError(res, 422, "Registration failed", "Please enter your name.");
        if (password.size() < 6)
          return sendError(res, 422, "Registration failed",
                           "The password must have at least 6 characters.");
        // A known e-mail answers 409 before any hashing; a later insert failure, such as a race
        // with a second registration, also answers 409.
        auto existing = db_->queryOne("SELECT id FROM users WHERE email = ?", {email});
        if (existing && !existing->is_null())
          return sendError(res, 409, "Registration failed",
                           "This e-mail address is already registered.");
        std::string hash = hashPassword(password);
        // Wipes this local copy of the password once it is hashed.
        sodium_memzero(password.data(), password.size());
        if (hash.empty())
          return sendError(res, 500, "Server error", "The account could not be created.");
        std::string handle;
        // Tries the slug and then slug2 to slug20, checking each one; if all are taken, "slug20"
        // is still used and the insert decides.
        for (int attempt = 0; attempt < 20; ++attempt) {
          handle = slug(name) + (attempt == 0 ? "" : std::to_string(attempt + 1));
          auto taken = db_->queryOne("SELECT id FROM users WHERE handle = ?", {handle});
          if (taken && taken->is_null()) break;
        }
        auto id = db_->execute(
            "INSERT INTO users(email, name, handle, password_hash, created_at) "
            "VALUES (?, ?, ?, ?, ?)",
            {email, name, handle, hash, now()});
        if (!id)
          return sendError(res, 409, "Registration failed", "The account could not be created.");
        sendJson(res, {{"handle", handle}});
      }));

  server_->Post("/mapi/users/login",
                guarded([this](const httplib::Request& req, httplib::Response& res) {
                  // The credentials come from the Basic authorisation, not from form parameters.
                  auto user = authenticate(req);
                  if (!user)
                    return sendError(res, 401, "Login failed", "Wrong e-mail or password.");
                  sendJson(res, {{"username", user->name}, {"handle", user->handle}});
                }));

  server_->Post("/mapi/users/logout",
                guarded([this](const httplib::Request& req, httplib::Response& res) {
                  auto user = requireUser(req, res);
                  if (!user) return;
                  // Without apn_token the logout changes nothing and just answers; with it, only
                  // this user's panoramas carrying that token are cleared.
                  if (req.has_param("apn_token")) {
                    // The device no longer wants notifications for this user's panoramas.
                    (void)db_->execute(
                        "UPDATE panoramas SET apn_token = NULL WHERE user_id = ? AND apn_token = ?",
                        {user->id, param(req, "apn_token")});
                  }
                  sendJson(res, json::object());
                }));

  server_->Get(R"(/mapi/users/([A-Za-z0-9_-]{1,40}))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 // Any signed-in user may see any profile.
                 if (!requireUser(req, res)) return;
                 auto row = db_->queryOne("SELECT id, handle, name FROM users WHERE handle = ?",
                                          {req.matches[1].str()});
                 if (!row || row->is_null())
                   return sendError(res, 404, "Not found", "No such user.");
                 json o = userObject(*row);
                 o["ranking"] = ranking((*row)["id"]);
                 sendJson(res, o);
               }));

  server_->Put(
      R"(/mapi/users/([A-Za-z0-9_-]{1,40}))",
      guarded([this](const httplib::Request& req, httplib::Response& res) {
        auto user = requireUser(req, res);
        if (!user) return;
        // Only the owner of the handle may change it.
        if (user->handle != req.matches[1].str())
          return sendError(res, 403, "Forbidden", "You can only change your own account.");
        std::string language = param(req, "language");
        // The language is stored as given up to 16 bytes, including empty; it is not checked
        // against a list.
        if (language.size() > 16) return sendError(res, 422, "Bad request", "Unknown language.");
        (void)db_->execute("UPDATE users SET language = ? WHERE id = ?", {language, user->id});
        sendJson(res, json::object());
      }));
}

void DevService::registerMissionRoutes() {
  server_->Get("/mapi/missions",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 auto from = pointParam(req);
                 if (!from) return sendError(res, 400, "Bad request", "The position is missing.");
                 std::vector<std::pair<double, json>> near;
                 // Every mission is loaded and its distance worked out here; only those within
                 // 50000 (from distanceMeters) are kept, nearest first.
                 if (auto rows = db_->query("SELECT * FROM missions"); rows) {
                   for (const auto& r : *rows) {
                     double d = distanceMeters(from->first, from->second, r["lat"], r["lng"]);
                     if (d <= 50000) near.emplace_back(d, missionObject(r, from));
                   }
                 }
                 // std::sort is not stable, so missions at exactly the same distance may come in
                 // any order.
                 std::sort(near.begin(), near.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
                 json list = json::array();
                 for (auto& [d, m] : near) list.push_back(std::move(m));
                 sendJson(res, {{"missions", list}});
               }));

  server_->Post(
      "/mapi/missions/submit", guarded([this](const httplib::Request& req, httplib::Response& res) {
        auto user = requireUser(req, res);
        if (!user) return;
        // A missing id defaults to 0 and then normally ends in a 404.
        std::int64_t missionId = paramInt(req, "mission_id", 0, 0, 1LL << 50);
        std::int64_t panoramaId = paramInt(req, "panorama_id", 0, 0, 1LL << 50);
        auto mission = db_->queryOne("SELECT * FROM missions WHERE id = ?", {missionId});
        if (!mission || mission->is_null())
          return sendError(res, 404, "Not found", "No such mission.");
        // The panorama must be the caller's own, in any state.
        auto pano = db_->queryOne("SELECT id FROM panoramas WHERE id = ? AND user_id = ?",
                                  {panoramaId, user->id});
        if (!pano || pano->is_null())
          return sendError(res, 404, "Not found", "No such panorama of yours.");
        // RETURNING yields a row only when the insert actually happened, so the mission's points
        // and the reward go out once per stored submission, not for a repeat that the OR IGNORE
        // dropped.
        auto added = db_->query(
            "INSERT OR IGNORE INTO mission_submissions(mission_id, panorama_id, user_id) "
            "VALUES (?, ?, ?) RETURNING mission_id",
            {missionId, panoramaId, user->id});
        json answer;
        if (added && !added->empty()) {
          addPoints(user->id, static_cast<int>((*mission)["points"].get<std::int64_t>()));
          answer["reward"] = {
              {"title", "Mission accomplished: " + (*mission)["title"].get<std::string>()},
              {"type", 2}};
        }
        // The ranking is in every answer, with or without a reward.
        answer["ranking"] = ranking(user->id);
        sendJson(res, answer);
      }));

  server_->Put(R"(/mapi/missions/(\d{1,12}))",
               guarded([this](const httplib::Request& req, httplib::Response& res) {
                 if (!requireUser(req, res)) return;
                 std::int64_t id = std::stoll(req.matches[1].str());
                 auto row = db_->queryOne("SELECT address FROM missions WHERE id = ?", {id});
                 if (!row || row->is_null())
                   return sendError(res, 404, "Not found", "No such mission.");
                 // Missions are shared by everyone: the first report fills in a missing address,
                 // and nobody can change it afterwards.
                 if ((*row)["address"].is_string() && (*row)["address"].get<std::string>() != "{}")
                   return sendError(res, 403, "Forbidden", "The mission's address is already set.");
                 (void)db_->execute(
                     "UPDATE missions SET address = ? WHERE id = ? AND address = '{}'",
                     {jsonText(bracketParams(req, "address")), id});
                 sendJson(res, json::object());
               }));
}

}  // namespace kv::devservice
