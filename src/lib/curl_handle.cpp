/*
 * Creates libcurl easy handles, running libcurl's one-time global setup first.
 */
#include "lib/curl_handle.h"

#include <mutex>

namespace lumaro {

CurlHandle new_curl_handle() {
    static std::once_flag ready;
    std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

}  // namespace lumaro
