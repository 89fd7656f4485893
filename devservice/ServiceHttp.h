// Small helpers shared by the stand-in service's route files: JSON answers, the JSON error body,
// reading request parameters, distances. Internal to devservice.
#pragma once

#include <httplib.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "platform/Log.h"

namespace kv::devservice::http {

// JSON text of a value that may hold what a client sent: bytes that are not UTF-8 become U+FFFD
// instead of an exception (one stored title would otherwise break every answer listing it).
inline std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `bytes` random bytes from the system's generator, as hexadecimal (tokens, secrets, names).
inline std::string randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return platform::hexEncode(b);
}

inline void sendJson(httplib::Response& res, const nlohmann::json& body, int status = 200) {
  res.status = status;
  res.set_content(jsonText(body), "application/json");
}

// The service's error body: {"error": {"title": ..., "message": ...}}.
inline void sendError(httplib::Response& res, int status, const std::string& title,
                      const std::string& message) {
  sendJson(res, {{"error", {{"title", title}, {"message", message}}}}, status);
}

// Wraps a handler so that no exception leaves it: an unexpected one becomes a 500 answer.
template <typename Handler>
auto guarded(Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      LOG(ERROR) << "devservice: " << req.method << " " << req.path << ": " << e.what();
      sendError(res, 500, "Server error", "The service could not handle the request.");
    } catch (...) {
      sendError(res, 500, "Server error", "The service could not handle the request.");
    }
  };
}

inline std::optional<double> paramDouble(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  std::string v = req.get_param_value(name);
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (v.empty() || end != v.c_str() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

inline std::int64_t paramInt(const httplib::Request& req, const char* name, std::int64_t fallback,
                             std::int64_t lo, std::int64_t hi) {
  auto d = paramDouble(req, name);
  if (!d) return fallback;
  // Clamped as a double: converting one beyond the integer range (1e40) is undefined.
  if (*d <= static_cast<double>(lo)) return lo;
  if (*d >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(*d);
}

inline std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Members "name[key]=value" of a form, as an object {key: value}.
inline nlohmann::json bracketParams(const httplib::Request& req, const std::string& name) {
  nlohmann::json out = nlohmann::json::object();
  const std::string prefix = name + "[";
  for (const auto& [k, v] : req.params) {
    if (k.size() > prefix.size() + 1 && k.compare(0, prefix.size(), prefix) == 0 && k.back() == ']')
      out[k.substr(prefix.size(), k.size() - prefix.size() - 1)] = v;
  }
  return out;
}

// Great-circle distance in metres.
inline double distanceMeters(double lat1, double lng1, double lat2, double lng2) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  double dLat = (lat2 - lat1) * kRad, dLng = (lng2 - lng1) * kRad;
  double a = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(lat1 * kRad) *
                                                           std::cos(lat2 * kRad) *
                                                           std::sin(dLng / 2) * std::sin(dLng / 2);
  return 6371000.0 * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

inline std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kv::devservice::http
