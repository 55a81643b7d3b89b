#include "http/handle.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "http/curl_library.h"

namespace http {

void HandleCloser::operator()(CURL* curl) const { curl_easy_cleanup(curl); }

Handle openHandle(const util::CertificateEnvironment& certs) {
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
    setTrustStore(curl, certs);
    return h;
}

util::Error openFailure() {
    if (const auto& loaded = loadCurlLibrary(); !loaded) return loaded.error();
    return util::makeError("cannot initialise the HTTP library");
}

void setTrustStore(CURL* curl, const util::CertificateEnvironment& certs) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, certs.file.empty() ? nullptr : certs.file.c_str());
    // OpenSSL reads the folder setting as a list separated by ":" (as it
    // reads SSL_CERT_DIR itself), so the user's folders come first and the
    // system's after them.
    const std::string folders =
        certs.folder.empty() ? std::string(kSystemCertificateFolder) : certs.folder + ":" + kSystemCertificateFolder;
    curl_easy_setopt(curl, CURLOPT_CAPATH, folders.c_str());
}

}  // namespace http
