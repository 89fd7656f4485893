/*
 * Builds the share texts: localised phrases chosen by share context, the e-mail subject and HTML
 * body with the sender's name filled in, and the page address. The page address is the site
 * address plus an encoded handle. Names and addresses placed into the HTML body pass through
 * htmlEscape first, while the localised markup around them is kept as markup.
 */
#include "sharing/ShareTexts.h"

#include <cstdio>

#include "platform/Localization.h"
#include "store/TextOperations.h"

namespace kv::sharing {

using platform::L;

namespace {

// Fills the first "%@" of a localised format.
std::string fill(const std::string& format, const std::string& value) {
  // Only the first %@ is replaced, so "%@ shared" filled with "Ana" gives "Ana shared". A format
  // without %@ comes back unchanged, and the value is dropped.
  const auto at = format.find("%@");
  if (at == std::string::npos) return format;
  return format.substr(0, at) + value + format.substr(at + 2);
}

}  // namespace

std::string pageUrl(const std::string& webUrl, const std::string& handle) {
  // Plain concatenation, so the separating slash must come from webUrl. The encoding turns a
  // handle such as "../x?y#z" into "..%2Fx%3Fy%23z", which stays inside the image path.
  return webUrl + "image/" + store::urlEncoded(handle);
}

std::string twitterText(ShareContext context, const std::string& url) {
  switch (context) {
    case ShareContext::kLocalPanorama:
      return L("I’ve just created a panorama with Kelvora:") + " " + url;
    case ShareContext::kRemotePanorama:
      return L("Check out this panorama from Kelvora’ panoramic world:") + " " + url;
    case ShareContext::kMission:
      return L("Build a panoramic world with me:") + " " + url;
  }
  // Reached only for a value outside the three enumerators; the bare address is still shareable.
  return url;
}

std::string facebookTitle(ShareContext context) {
  switch (context) {
    case ShareContext::kLocalPanorama:
      return L("Here’s a panorama that I just created with Kelvora:");
    case ShareContext::kRemotePanorama:
      return L("Here’s a panorama from Kelvora’ panoramic world:");
    case ShareContext::kMission:
      return L("I’ve just created a panorama with Kelvora:");
  }
  return {};
}

std::string senderName(const std::optional<std::string>& userName) {
  // An empty name falls back to the default exactly as a missing name does.
  return userName && !userName->empty() ? *userName : L("Your friend");
}

std::string emailSubject(const std::optional<std::string>& userName) {
  return fill(L("%@ shared a Kelvora’ panorama with you"), senderName(userName));
}

std::string emailBody(const std::optional<std::string>& userName, const std::string& url) {
  // The name is escaped before fill inserts it, and the localised text around it stays markup.
  return fill(L("Hi,<br /><br />%@ just shared a Kelvora’ panorama with you:<br /><br />"),
              htmlEscape(senderName(userName))) +
         htmlEscape(url) +
         L("<br /><br />Kelvora' Panoramic World is an engaging approach to creating and sharing "
           "panoramas with your friends, family, and, if you choose, the world.<br /><br />Build a "
           "panoramic world with us!<br /><br />Thanks,<br /><br />The Kelvora Team");
}

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each byte is mapped on its own, so an & that already begins an escape is escaped again. Bytes
  // of UTF-8 sequences pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kv::sharing
