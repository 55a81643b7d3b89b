#include "http/handle.h"

#include <curl/curl.h>

#include <mutex>

#include "util/cert_env.h"

namespace http {

void HandleCloser::operator()(CURL* curl) const { curl_easy_cleanup(curl); }

Handle openHandle() {
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Handle h(curl_easy_init());
    if (!h) return h;
    CURL* curl = h.get();
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The built-in bundle stays unless the environment names others.
    const auto certs = util::certificateEnvironment();
    if (certs.file != nullptr) curl_easy_setopt(curl, CURLOPT_CAINFO, certs.file);
    if (certs.folder != nullptr) curl_easy_setopt(curl, CURLOPT_CAPATH, certs.folder);
    return h;
}

}  // namespace http
