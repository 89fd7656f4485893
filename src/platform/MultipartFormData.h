// MultipartFormData: a multipart/form-data body (RFC 2388) that is streamed to the connection
// piece by piece. Text parts are copied (they are small); file parts keep a shared reference to
// the caller's bytes, so a large image is never copied into the request.
//
//   auto form = std::make_shared<platform::MultipartFormData>();
//   form->appendPartWithFormData("abc123", "key");
//   form->appendPartWithFileData(jpegBytes, "file", "panorama.jpg", "image/jpeg");
//   request.multipart = form;   // HttpRequest
//
// Built on one thread, then read (immutable) by the HTTP worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

class MultipartFormData {
 public:
  // `boundary` empty: a random one.
  explicit MultipartFormData(std::string boundary = {});

  // A part "Content-Disposition: form-data; name=..." holding `value`.
  void appendPartWithFormData(std::string_view value, std::string_view name);
  // A file part with its file name and content type; `data` is shared, not copied.
  void appendPartWithFileData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                              std::string_view name, std::string_view fileName,
                              std::string_view mimeType);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>"
  std::string contentType() const;
  // Total size in bytes of the encoded body (the closing boundary included).
  std::uint64_t contentLength() const;
  // Copies up to `size` bytes of the encoded body from `offset` into `out`; returns how many.
  std::size_t read(std::uint64_t offset, char* out, std::size_t size) const;
  // The whole encoded body (tests and small forms).
  std::string encoded() const;

 private:
  // A run of bytes in the encoded body: either owned text or a view of a shared buffer.
  struct Segment {
    std::string text;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::uint64_t size() const { return data ? data->size() : text.size(); }
  };

  std::string boundary_;
  std::vector<Segment> parts_;
  std::string closing_;  // "--boundary--\r\n"
};

}  // namespace kv::platform
