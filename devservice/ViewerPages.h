// The stand-in service's pages for people (as opposed to the JSON interface): the page of a
// published panorama with our viewer, the viewer's files, and error pages in HTML for browsers.
// Internal to devservice.
#pragma once

#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace kv::devservice {

// A whole HTML page in the site's frame; `head` goes into <head> as it is (already escaped),
// `title` and everything else the caller passes through htmlEscape first.
std::string sitePage(const std::string& title, const std::string& body,
                     const std::string& head = "");

// For a request a browser made (it accepts text/html and is not a mapi/ or media/ request): sends
// an HTML error page with `status` and returns true. Otherwise returns false and sends nothing.
bool sendBrowserError(const httplib::Request& req, httplib::Response& res, int status,
                      const std::string& title, const std::string& message);

}  // namespace kv::devservice
