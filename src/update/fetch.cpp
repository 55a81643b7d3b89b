#include "update/fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <optional>

#include "http/answer_head.h"
#include "http/handle.h"
#include "util/http_head.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/url.h"

namespace update {

namespace {

// One request/response exchange as libcurl's callbacks see it.
struct Exchange {
    const BodySink* sink = nullptr;
    http::AnswerHead head;
    bool stopped = false;      // ended on purpose after a non-200 header block
    std::optional<util::Error> sinkError;
    std::size_t maxBytes = 0;
    std::size_t received = 0;  // body bytes handed on, after decompression
    bool tooLarge = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    const size_t len = size * n;
    if (!ex->head.read(std::string_view(data, len))) return len;
    if (ex->head.status != 200) {
        // Nothing of a refused answer's body is read.
        ex->stopped = true;
        return 0;
    }
    // A body announced past the limit is not started at all.
    if (auto length = ex->head.bodyLength(); length && *length > ex->maxBytes) {
        ex->tooLarge = true;
        return 0;
    }
    return len;
}

// The absolute URL that a Location value names, relative to base.
std::optional<std::string> resolveReference(const std::string& base, const std::string& ref) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, ref.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
        out = std::string(full);
    // When a step above failed, full is still null, which curl_free accepts.
    curl_free(full);
    curl_url_cleanup(u);
    return out;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    size_t len = size * n;
    if (!ex->head.done || ex->head.status != 200) return 0;
    if (len > ex->maxBytes - ex->received) {
        ex->tooLarge = true;
        return 0;
    }
    ex->received += len;
    if (auto st = (*ex->sink)(std::string_view(data, len)); !st) {
        ex->sinkError = st.error();
        return 0;
    }
    return len;
}

// Why an exchange got no answer, or why its body stopped early.
std::string reasonFor(CURL* curl, CURLcode rc, const char* errbuf, const std::string& url) {
    long osErr = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErr);
    // The error buffer holds the more specific text, but libcurl may leave it empty, and then the
    // general text for rc is used.
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: {
            std::string host;
            // The message names the host alone, so the URL is parsed again. If that fails, host
            // stays empty.
            if (CURLU* u = curl_url()) {
                char* h = nullptr;
                if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK)
                    host = h;
                curl_free(h);
                curl_url_cleanup(u);
            }
            return "lookup " + host + ": no such host";
        }
        case CURLE_COULDNT_CONNECT: {
            char* ip = nullptr;
            long port = 0;
            curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
            curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
            std::string addr = ip != nullptr && *ip != '\0' ? std::string(ip) + ":" + std::to_string(port) : "";
            std::string why = osErr != 0 ? util::osErrorText(static_cast<int>(osErr)) : util::lowerInitial(detail);
            return addr.empty() ? "connect: " + why : "dial tcp " + addr + ": connect: " + why;
        }
        case CURLE_OPERATION_TIMEDOUT: return "i/o timeout";
        case CURLE_GOT_NOTHING: return "EOF";
        case CURLE_PARTIAL_FILE: return "unexpected EOF";
        case CURLE_RECV_ERROR: return osErr != 0 ? "read: " + util::osErrorText(static_cast<int>(osErr)) : util::lowerInitial(detail);
        case CURLE_SEND_ERROR: return osErr != 0 ? "write: " + util::osErrorText(static_cast<int>(osErr)) : util::lowerInitial(detail);
        case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported protocol scheme";
        default: return util::lowerInitial(detail);
    }
}

bool isHTTPS(std::string_view url) { return util::equalFold(util::schemeOf(url), "https"); }

// "512 MiB" for whole mebibytes, "1000 bytes" otherwise.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string NoResponseError::text() const { return "Get " + util::quote(URL) + ": " + Reason.text(); }

Fetcher::Fetcher(const util::CertificateEnvironment& certs) : curl_(http::openHandle(certs)) {
    if (!curl_) return;
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
}

Fetcher::~Fetcher() = default;

// Redirects are followed here, hop by hop (the handle follows none), so that
// a refused answer's body is never read, not even a redirect's.
util::Result<int> Fetcher::get(const std::string& url, std::size_t maxBytes, const BodySink& sink) {
    std::string hopURL = url;
    for (int redirects = 0;; ++redirects) {
        if (!curl_)
            return util::fail(util::make<NoResponseError>(hopURL, http::openFailure()));
        Exchange ex;
        ex.sink = &sink;
        ex.maxBytes = maxBytes;
        char errbuf[CURL_ERROR_SIZE];
        errbuf[0] = '\0';
        curl_easy_setopt(curl_.get(), CURLOPT_URL, hopURL.c_str());
        curl_easy_setopt(curl_.get(), CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, errbuf);
        CURLcode rc = curl_easy_perform(curl_.get());
        curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, nullptr);

        if (ex.sinkError) return util::fail(*ex.sinkError);
        if (ex.tooLarge) return util::fail(util::errorf("answer larger than {}", sizeText(maxBytes)));
        if (ex.stopped) {
            if (!util::isRedirect(ex.head.status) || ex.head.location.empty()) return ex.head.status;
            if (redirects == 10)
                return util::fail(util::make<NoResponseError>(hopURL, util::makeError("stopped after 10 redirects")));
            auto next = resolveReference(hopURL, ex.head.location);
            if (!next)
                return util::fail(util::make<NoResponseError>(
                    hopURL, util::errorf("failed to parse Location header {}", util::quote(ex.head.location))));
            if (isHTTPS(hopURL) && !isHTTPS(*next))
                return util::fail(util::make<NoResponseError>(
                    hopURL, util::errorf("refused redirect from https to {}", util::quote(*next))));
            hopURL = std::move(*next);
            continue;
        }
        if (rc == CURLE_OK && ex.head.done) return ex.head.status;
        if (rc == CURLE_OK) return util::fail(util::make<NoResponseError>(hopURL, util::makeError("malformed HTTP response")));
        std::string reason = reasonFor(curl_.get(), rc, errbuf, hopURL);
        // Once a 200 answer's headers are in, a failure only cuts its body short.
        if (ex.head.done) return util::fail(util::makeError(std::move(reason)));
        return util::fail(util::make<NoResponseError>(hopURL, util::makeError(std::move(reason))));
    }
}

}  // namespace update
