// The share texts and the page address of a published panorama. Every sharing path sends a link
// to the panorama's page: the web site's address followed by "image/" and the panorama's handle.
// Texts are looked up through the localisation table with their English text as the key.
// Functions without state; any thread.
#pragma once

#include <optional>
#include <string>

namespace kv::sharing {

// Where the share was started: the texts differ.
enum class ShareContext {
  kLocalPanorama,   // local detail, local info, local lists, the score screen
  kRemotePanorama,  // remote detail, remote info
  kMission,         // the mission screens
};

// `webUrl` ends with "/" (the configuration guarantees it). The handle is percent-encoded, so no
// handle can change the address's path or query.
std::string pageUrl(const std::string& webUrl, const std::string& handle);

// "<words> <page URL>".
std::string twitterText(ShareContext context, const std::string& pageUrl);
std::string facebookTitle(ShareContext context);

// The name the e-mail uses: the user's name, or "Your friend" without one.
std::string senderName(const std::optional<std::string>& userName);
// "%@ shared a Kelvora’ panorama with you".
std::string emailSubject(const std::optional<std::string>& userName);
// The body as HTML markup ("<br />" line breaks); the user name and the address are escaped, so
// neither can add markup.
std::string emailBody(const std::optional<std::string>& userName, const std::string& pageUrl);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string htmlEscape(const std::string& text);

}  // namespace kv::sharing
