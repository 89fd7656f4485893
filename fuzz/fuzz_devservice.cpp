// The stand-in service's reading of request parameters (numbers, bracketed dictionaries) and the
// escaping of what its pages show. The input is a query string: "a=1&address[City]=x&...".
#include <cstddef>
#include <cstdint>
#include <string>

#include "devservice/ServiceHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  httplib::Request req;
  httplib::detail::parse_query_text(query, req.params);
  using namespace kv::devservice::http;
  for (const char* name : {"lat", "lng", "limit", "offset", "seed", "filter_id"}) {
    (void)paramDouble(req, name);
    (void)paramInt(req, name, 0, 0, 1LL << 40);
  }
  (void)jsonText(bracketParams(req, "address"));
  (void)htmlEscape(query);
  return 0;
}
