// libcurl, opened at the first call into it (LazyLibrary.h): the program is not linked with it,
// so a command that makes no request (a listing, --version, help) does not load libcurl and the
// thirty libraries behind it. This file defines the libcurl functions the program calls, each
// forwarding to the library's own; callers include <curl/curl.h> and call them as usual.
// A function used for the first time is added here (the link fails until it is).
#include <curl/curl.h>

#include <cstdarg>

#include "platform/LazyLibrary.h"

namespace {

KV_LAZY_LIBRARY(libcurl, "libcurl.so.4")

#define KV_CURL_REAL(name) KV_LAZY_FUNCTION(libcurl(), name)
#define KV_CURL_FORWARD(ret, name, params, args) KV_LAZY_FORWARD(libcurl(), ret, name, params, args)

// The value of a setopt call, read as the type its option number says (the ranges of
// CURLOPTTYPE_*, shared by easy and multi options), as libcurl reads it, and passed on.
template <typename Handle, typename Option, typename Result>
Result forwardOption(Result (*real)(Handle*, Option, ...), Handle* handle, Option option,
                     va_list args) {
  const long type = static_cast<long>(option) / 10000 * 10000;
  switch (type) {
    case CURLOPTTYPE_LONG:
      return real(handle, option, va_arg(args, long));
    case CURLOPTTYPE_FUNCTIONPOINT:
      return real(handle, option, va_arg(args, void (*)()));
    case CURLOPTTYPE_OFF_T:
      return real(handle, option, va_arg(args, curl_off_t));
    default:  // object, string, list and callback-data pointers, blobs
      return real(handle, option, va_arg(args, void*));
  }
}

}  // namespace

extern "C" {

KV_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
KV_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
KV_CURL_FORWARD(void, curl_free, (void* p), (p))
KV_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
KV_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))

KV_CURL_FORWARD(CURL*, curl_easy_init, (), ())
KV_CURL_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl))
KV_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl))
KV_CURL_FORWARD(char*, curl_easy_unescape,
                (CURL * curl, const char* text, int length, int* outLength),
                (curl, text, length, outLength))

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  KV_CURL_REAL(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  const CURLcode result = forwardOption(real, curl, option, args);
  va_end(args);
  return result;
}

// Every information asked for is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  KV_CURL_REAL(curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return real(curl, info, out);
}

KV_CURL_FORWARD(CURLM*, curl_multi_init, (), ())
KV_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
KV_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* curl), (multi, curl))
KV_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* curl), (multi, curl))
KV_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
KV_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))
KV_CURL_FORWARD(CURLMcode, curl_multi_poll,
                (CURLM * multi, curl_waitfd extra[], unsigned int extraCount, int timeoutMs,
                 int* ready),
                (multi, extra, extraCount, timeoutMs, ready))
KV_CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  KV_CURL_REAL(curl_multi_setopt);
  va_list args;
  va_start(args, option);
  const CURLMcode result = forwardOption(real, multi, option, args);
  va_end(args);
  return result;
}

KV_CURL_FORWARD(CURLU*, curl_url, (), ())
KV_CURL_FORWARD(void, curl_url_cleanup, (CURLU * url), (url))
KV_CURL_FORWARD(CURLUcode, curl_url_set,
                (CURLU * url, CURLUPart part, const char* text, unsigned int flags),
                (url, part, text, flags))
KV_CURL_FORWARD(CURLUcode, curl_url_get,
                (CURLU * url, CURLUPart part, char** text, unsigned int flags),
                (url, part, text, flags))

}  // extern "C"
