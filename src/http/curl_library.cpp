#include "http/curl_library.h"

#include <dlfcn.h>

#include <string>
#include <thread>
#include <type_traits>

#include "http/client.h"

namespace corvala::http {

namespace {

// The library's name for the loader: its ABI has kept this soname since 2006.
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  CurlLibrary lib;
  std::string error;  // empty when loaded
};

Loaded load() {
  Loaded out;
  // Kept until the process ends; every symbol resolved now, on the loading thread.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    out.error = why ? why : kSoname;
    return out;
  }
  auto bind = [&](auto& fn, const char* name) {
    void* sym = dlsym(handle, name);
    if (!sym && out.error.empty()) out.error = std::string(name) + " is missing from " + kSoname;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  decltype(&curl_global_init) global_init = nullptr;
  bind(global_init, "curl_global_init");
  CurlLibrary& lib = out.lib;
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_getinfo, "curl_easy_getinfo");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  bind(lib.multi_init, "curl_multi_init");
  bind(lib.multi_cleanup, "curl_multi_cleanup");
  bind(lib.multi_add_handle, "curl_multi_add_handle");
  bind(lib.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib.multi_perform, "curl_multi_perform");
  bind(lib.multi_poll, "curl_multi_poll");
  bind(lib.multi_wakeup, "curl_multi_wakeup");
  bind(lib.multi_info_read, "curl_multi_info_read");
  bind(lib.multi_strerror, "curl_multi_strerror");
  if (!out.error.empty()) return out;
  if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = std::string("its initialisation failed: ") + lib.easy_strerror(rc);
  }
  return out;
}

// Loaded once; a caller that comes while another thread loads it waits for that load.
const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

void preload_curl() {
  std::thread([] { (void)loaded(); }).detach();
}

const CurlLibrary& curl() {
  const Loaded& l = loaded();
  if (!l.error.empty()) {
    throw TransportError(TransportError::Stage::Connect, "The HTTP library could not be loaded: " + l.error);
  }
  return l.lib;
}

}  // namespace corvala::http
