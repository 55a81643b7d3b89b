/*
 * Streams an HTTP GET through one reusable libcurl handle and hands the body of a 200 answer to
 * the caller's sink. For each hop, get() points libcurl at a fresh Exchange, where onHeader
 * records status and Location while onBody passes chunks on. Both callbacks end a transfer by
 * returning 0, which libcurl reports as a failure, so get() looks at the Exchange before it looks
 * at the result code. A redirect starts another round on the same handle, and reasonFor turns the
 * remaining failures into short messages.
 */
#include "update/fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "util/cert_env.h"
#include "util/http_head.h"
#include "util/os_error.h"
#include "util/text.h"

namespace update {

namespace {

// curl_global_init sets up state for the whole process, so every Fetcher shares this flag and the
// call runs once, even with several threads.
std::once_flag curlInitOnce;

// One request/response exchange as libcurl's callbacks see it.
struct Exchange {
    const BodySink* sink = nullptr;
    long status = 0;
    bool headersDone = false;  // the final (non-1xx) header block has ended
    bool stopped = false;      // ended on purpose after a non-200 header block
    std::string location;
    std::optional<util::Error> sinkError;
};

// libcurl calls this once per header line, line ending included, and aborts the transfer when the
// return value differs from len. The data is not null-terminated, hence the explicit length.
size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    size_t len = size * n;
    std::string_view line(data, len);
    line = util::trimRight(line, "\r\n");
    if (auto code = util::statusLineCode(line)) {
        // A new header block: an interim 1xx answer may come before the final one.
        ex->status = *code;
        // A Location from an earlier block must not be taken for one in the final answer.
        ex->location.clear();
        return len;
    }
    // An empty line ends a block. With "100 Continue" followed by "200 OK", the first empty line
    // finds status 100 and is passed over, and the second finds 200 and sets headersDone.
    if (line.empty() && ex->status >= 200) {
        ex->headersDone = true;
        if (ex->status != 200) {
            // Nothing of a refused answer's body is read.
            ex->stopped = true;
            return 0;
        }
    }
    if (auto v = util::headerValue(line, "location")) ex->location = std::string(*v);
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
    if (!ex->headersDone || ex->status != 200) return 0;
    if (auto st = (*ex->sink)(std::string_view(data, len)); !st) {
        // Kept so that get() can return the sink's own error; libcurl itself would report just a
        // failed write.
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

}  // namespace

std::string NoResponseError::text() const { return "Get " + util::quote(URL) + ": " + Reason.text(); }

Fetcher::Fetcher() {
    std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    // A constructor cannot return a Result, so a null handle is left for get() to report.
    if (curl_ == nullptr) return;
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The same handle serves the redirects, so a Location with another scheme, such as file, is
    // refused too.
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed hop by hop in get(), so that a refused answer's
    // body is never read, not even a redirect's.
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
    const auto certs = util::certificateEnvironment();
    // A null entry leaves libcurl's own default certificate location in place.
    if (certs.file != nullptr) curl_easy_setopt(curl_, CURLOPT_CAINFO, certs.file);
    if (certs.folder != nullptr) curl_easy_setopt(curl_, CURLOPT_CAPATH, certs.folder);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &onBody);
}

Fetcher::~Fetcher() {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

util::Result<int> Fetcher::get(const std::string& url, const BodySink& sink) {
    std::string hopURL = url;
    // Counts the redirects already followed: 0 for the first request, 10 for the eleventh. If that
    // eleventh answer is a redirect as well, get() gives up.
    for (int redirects = 0;; ++redirects) {
        if (curl_ == nullptr)
            return util::fail(util::make<NoResponseError>(hopURL, util::makeError("cannot initialise the HTTP library")));
        Exchange ex;
        ex.sink = &sink;
        char errbuf[CURL_ERROR_SIZE];
        errbuf[0] = '\0';
        curl_easy_setopt(curl_, CURLOPT_URL, hopURL.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
        CURLcode rc = curl_easy_perform(curl_);
        // errbuf and ex end with this round while the handle lives on, so it must not keep
        // pointers to them.
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);

        // Comes before the look at rc, which after a refused chunk says no more than that writing
        // failed.
        if (ex.sinkError) return util::fail(*ex.sinkError);
        if (ex.stopped) {
            // A refusal is a result, not an error: the caller gets the status, also for a redirect
            // that names no target.
            if (!util::isRedirect(ex.status) || ex.location.empty()) return static_cast<int>(ex.status);
            if (redirects == 10)
                return util::fail(util::make<NoResponseError>(hopURL, util::makeError("stopped after 10 redirects")));
            auto next = resolveReference(hopURL, ex.location);
            if (!next)
                return util::fail(util::make<NoResponseError>(
                    hopURL, util::errorf("failed to parse Location header {}", util::quote(ex.location))));
            // Errors from here on name this hop's URL, not the one first asked for.
            hopURL = std::move(*next);
            continue;
        }
        // The status can only be 200 here, because onHeader stops every other final answer.
        if (rc == CURLE_OK && ex.headersDone) return static_cast<int>(ex.status);
        if (rc == CURLE_OK) return util::fail(util::make<NoResponseError>(hopURL, util::makeError("malformed HTTP response")));
        std::string reason = reasonFor(curl_, rc, errbuf, hopURL);
        // Once a 200 answer's headers are in, a failure only cuts its body short.
        if (ex.headersDone) return util::fail(util::makeError(std::move(reason)));
        return util::fail(util::make<NoResponseError>(hopURL, util::makeError(std::move(reason))));
    }
}

}  // namespace update
