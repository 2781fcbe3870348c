// libcurl, loaded the first time a transfer needs it. With its chains of TLS, Kerberos, LDAP and
// SSH libraries, linking it costs every launch several milliseconds in the dynamic loader, while
// most launches (the headless driver, a game with no feed server set) never make a request.
//
// The engine is linked without libcurl; the libcurl functions it calls are defined here and
// forward to the library's own, found with dlopen/dlsym at the first call from any thread. When
// the library cannot be loaded, every call fails the way libcurl reports a failure (no handle, an
// error code), after one error line in the log, and the callers' own failure paths take over.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "engine/Log.h"

namespace {

struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*easy_perform)(CURL*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <class Fn> bool Bind(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

/// The loaded library's functions, or null when it is not there.
const CurlApi* Api() {
  static CurlApi api{};
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // The handle's own lookup scope: these names resolve to the library's functions, never back
    // to the definitions below.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      engine::Debug::LogError(std::string("Web requests: libcurl could not be loaded: ") + (why ? why : "unknown error"));
      return;
    }
    ok = Bind(lib, "curl_global_init", api.global_init) && Bind(lib, "curl_easy_init", api.easy_init) &&
         Bind(lib, "curl_easy_cleanup", api.easy_cleanup) && Bind(lib, "curl_easy_setopt", api.easy_setopt) &&
         Bind(lib, "curl_easy_getinfo", api.easy_getinfo) && Bind(lib, "curl_easy_strerror", api.easy_strerror) &&
         Bind(lib, "curl_easy_perform", api.easy_perform) && Bind(lib, "curl_multi_init", api.multi_init) &&
         Bind(lib, "curl_multi_cleanup", api.multi_cleanup) &&
         Bind(lib, "curl_multi_add_handle", api.multi_add_handle) &&
         Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle) &&
         Bind(lib, "curl_multi_perform", api.multi_perform) && Bind(lib, "curl_multi_info_read", api.multi_info_read) &&
         Bind(lib, "curl_multi_poll", api.multi_poll) && Bind(lib, "curl_slist_append", api.slist_append) &&
         Bind(lib, "curl_slist_free_all", api.slist_free_all);
    // The library stays loaded for the life of the process, as a linked one would.
    if (!ok) engine::Debug::LogError("Web requests: libcurl lacks a function the engine needs");
  });
  return ok ? &api : nullptr;
}

}  // namespace

// The two variadic functions below keep libcurl's own signatures, whose last named parameter is
// an enum of int range; clang warns about that for va_start on any enum.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode(curl_global_init)(long flags) {
  const CurlApi* c = Api();
  return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)() {
  const CurlApi* c = Api();
  return c ? c->easy_init() : nullptr;
}

void(curl_easy_cleanup)(CURL* curl) {
  // Only a handle the library made can reach here.
  if (const CurlApi* c = Api(); c && curl) c->easy_cleanup(curl);
}

// Options and infos take one further argument whose type the option's number range gives, as
// the library itself reads it: a long, an object or function pointer, or a 64-bit size.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  const CurlApi* c = Api();
  if (!c) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = c->easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = c->easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = c->easy_setopt(curl, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = c->easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    result = c->easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  const CurlApi* c = Api();
  if (!c) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every info is written through a pointer
  va_end(args);
  return c->easy_getinfo(curl, info, out);
}

const char*(curl_easy_strerror)(CURLcode code) {
  const CurlApi* c = Api();
  return c ? c->easy_strerror(code) : "libcurl is not available";
}

CURLcode(curl_easy_perform)(CURL* curl) {
  const CurlApi* c = Api();
  return c ? c->easy_perform(curl) : CURLE_FAILED_INIT;
}

CURLM*(curl_multi_init)() {
  const CurlApi* c = Api();
  return c ? c->multi_init() : nullptr;
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
  const CurlApi* c = Api();
  return c ? c->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* curl) {
  const CurlApi* c = Api();
  return c ? c->multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* curl) {
  const CurlApi* c = Api();
  return c ? c->multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
  const CurlApi* c = Api();
  return c ? c->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* left) {
  const CurlApi* c = Api();
  return c ? c->multi_info_read(multi, left) : nullptr;
}

CURLMcode(curl_multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned int extraCount, int timeoutMs, int* ready) {
  const CurlApi* c = Api();
  return c ? c->multi_poll(multi, extra, extraCount, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text) {
  const CurlApi* c = Api();
  return c ? c->slist_append(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list) {
  if (const CurlApi* c = Api(); c && list) c->slist_free_all(list);
}

}  // extern "C"
