/*
 * Reads a user's reference to a published panorama. An all-digit text is its number, an http or
 * https address yields the handle after its last "/image/", and any other text must itself be a
 * handle. Each failure returns an Error that quotes the text.
 */
#include "RemoteReference.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kv::cli {
namespace {

constexpr std::size_t kMaxHandleLength = 32;

bool isHandle(const std::string& s) {
  return !s.empty() && s.size() <= kMaxHandleLength &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

Error notAPanorama(const std::string& text) {
  return Error("'" + text +
               "' names no panorama: give its number (kelvora remote list), its handle or its "
               "page address (…/image/HANDLE)");
}

}  // namespace

Result<RemoteReference> parseRemoteReference(const std::string& text) {
  // Digits only are always read as a number, so an all-digit handle is never taken as a handle.
  if (!text.empty() && std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // from_chars reports out of range for more digits than int64 holds; "0" parses but breaks the
    // rule that ids start at 1.
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0) {
      return Error("'" + text + "' is not a panorama number (they start at 1)");
    }
    return RemoteReference{id, std::nullopt};
  }
  if (text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0) {
    // After the scheme, the query and fragment are cut, the path starts at the first slash, and
    // one trailing slash is dropped: a host followed by /x/image/abc/ and a query gives "abc".
    std::string path = text.substr(text.find("//") + 2);
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    if (slash == std::string::npos) return notAPanorama(text);
    path = path.substr(slash);
    const std::string marker = "/image/";
    const auto at = path.rfind(marker);
    if (at == std::string::npos) return notAPanorama(text);
    std::string handle = path.substr(at + marker.size());
    if (!handle.empty() && handle.back() == '/') handle.pop_back();
    if (!isHandle(handle)) return notAPanorama(text);
    return RemoteReference{std::nullopt, handle};
  }
  if (isHandle(text)) return RemoteReference{std::nullopt, text};
  return notAPanorama(text);
}

}  // namespace kv::cli
