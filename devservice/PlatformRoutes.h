// Routes of the stand-in service that are not the Kelvora service itself: the outside platforms
// the application shares to, emulated on their few endpoints, and the map tiles.
//   BASE facebook/dialog/oauth          authorisation: redirects to the callback with a token
//   BASE facebook/me, facebook/me/feed  the current user; post a link
//   BASE twitter/oauth/authorize        authorisation
//   BASE twitter/1.1/statuses/update.json  post a status
//   BASE foursquare/oauth2/authenticate authorisation
//   BASE foursquare/v2/venues/search    venues near "ll" (the missions' venues)
//   BASE foursquare/v2/checkins/add     check in at a venue
//   BASE tiles/Z/X/Y.jpg                map tiles (MapTiles)
// Every post and check-in is kept in the table social_posts (platform, kind, payload JSON) for
// tests to read. Answers use each platform's own error shapes.
#pragma once

namespace httplib {
class SSLServer;
}

namespace kv::devservice {

class ServiceDatabase;

void registerPlatformRoutes(httplib::SSLServer& server, ServiceDatabase& db);

}  // namespace kv::devservice
