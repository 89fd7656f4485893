/*
 * Holds a multipart/form-data body as an ordered list of segments (owned text or shared file
 * bytes) plus the closing boundary line. Appends only push segments. contentLength() sums their
 * sizes, and read() copies any window of that body by walking them, so the body can be streamed in
 * chunks without ever being assembled.
 */
#include "platform/MultipartFormData.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "platform/Base64.h"
#include "platform/Log.h"

namespace kv::platform {
namespace {

std::string randomBoundary() {
  unsigned char bytes[16];
  CHECK(sodium_init() >= 0) << "libsodium could not be initialised";
  randombytes_buf(bytes, sizeof bytes);
  return "Boundary+" + hexEncode(bytes);
}

// Quotes in names would end the quoted value early; the service never uses them.
std::string quoted(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\r' || c == '\n') continue;
    out += c;
  }
  return out;
}

}  // namespace

// boundary_ is declared before closing_, so it is already set (given or random) when the closing
// line is built from it.
MultipartFormData::MultipartFormData(std::string boundary)
    : boundary_(boundary.empty() ? randomBoundary() : std::move(boundary)),
      closing_("--" + boundary_ + "--\r\n") {}

void MultipartFormData::appendPartWithFormData(std::string_view value, std::string_view name) {
  Segment s;
  s.text = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + quoted(name) +
           "\"\r\n\r\n";
  s.text.append(value);
  s.text += "\r\n";
  parts_.push_back(std::move(s));
}

void MultipartFormData::appendPartWithFileData(
    std::shared_ptr<const std::vector<std::uint8_t>> data, std::string_view name,
    std::string_view fileName, std::string_view mimeType) {
  Segment head;
  head.text = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + quoted(name) +
              "\"; filename=\"" + quoted(fileName) + "\"\r\nContent-Type: " + quoted(mimeType) +
              "\r\n\r\n";
  parts_.push_back(std::move(head));
  Segment body;
  // A null buffer becomes an empty one, so the segment stays a zero-length data segment.
  body.data = data ? std::move(data) : std::make_shared<const std::vector<std::uint8_t>>();
  parts_.push_back(std::move(body));
  Segment tail;
  tail.text = "\r\n";
  parts_.push_back(std::move(tail));
}

std::string MultipartFormData::contentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::uint64_t MultipartFormData::contentLength() const {
  std::uint64_t n = closing_.size();
  for (const auto& s : parts_) n += s.size();
  return n;
}

// Example: with segments of 10 and 4 bytes, read(8, out, 5) first copies bytes 8-9 (written 2,
// start 10). The second segment then supplies its first 3 bytes, and the call returns 5.
std::size_t MultipartFormData::read(std::uint64_t offset, char* out, std::size_t size) const {
  std::size_t written = 0;
  std::uint64_t start = 0;  // offset of the current segment in the body
  auto copyFrom = [&](const char* bytes, std::uint64_t length) {
    if (written == size) return;
    // A position past this segment copies nothing but still moves start past it.
    if (offset + written < start + length) {
      std::uint64_t from = offset + written - start;
      std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(length - from, size - written));
      std::memcpy(out + written, bytes + from, n);
      written += n;
    }
    start += length;
  };
  for (const auto& s : parts_) {
    if (start + s.size() <= offset) {
      start += s.size();
      continue;
    }
    if (s.data) {
      copyFrom(reinterpret_cast<const char*>(s.data->data()), s.data->size());
    } else {
      copyFrom(s.text.data(), s.text.size());
    }
    // Stops before the closing line once out is full.
    if (written == size) return written;
  }
  // The closing line is the last segment; an offset at or past contentLength() yields 0.
  copyFrom(closing_.data(), closing_.size());
  return written;
}

std::string MultipartFormData::encoded() const {
  std::string out(contentLength(), '\0');
  out.resize(read(0, out.data(), out.size()));
  return out;
}

}  // namespace kv::platform
