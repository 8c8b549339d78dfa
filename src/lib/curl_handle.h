#pragma once

#include <curl/curl.h>

#include <memory>

namespace lumaro {

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A new easy handle, empty when libcurl cannot make one. libcurl's global state is set up
// once, before the first handle, whichever thread asks first.
CurlHandle new_curl_handle();

}  // namespace lumaro
