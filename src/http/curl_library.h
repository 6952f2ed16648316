// libcurl, loaded while the program runs rather than before its main: the library and what it
// brings (TLS, LDAP, SSH, IDN ...) take 20-30 ms to map, relocate and initialise, which every
// start would otherwise wait for. The start loads it on a thread of its own once the window is
// open; the first request waits for a load under way, or makes it.
#pragma once

#include <curl/curl.h>

namespace corvala::http {

// The entry points of libcurl that the client calls.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
};

// Starts loading libcurl on a thread of its own and returns at once.
void preload_curl();

// libcurl, loaded and globally initialised (waiting for a load under way). Throws
// TransportError (Connect) when it cannot be loaded: no request can then be sent.
const CurlLibrary& curl();

}  // namespace corvala::http
