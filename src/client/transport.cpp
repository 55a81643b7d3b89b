#include "client/transport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>

#include "client/errors.h"
#include "http/answer_buffer.h"
#include "http/answer_head.h"
#include "http/curl_library.h"
#include "http/handle.h"
#include "util/os_error.h"
#include "util/http_head.h"
#include "util/text.h"
#include "util/url.h"

namespace client {

namespace {

bool isTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The parts of an absolute http(s) URL that decide its origin.
struct URLParts {
    std::string scheme, host, port;
};

std::optional<URLParts> parseURL(const std::string& url, CURLUcode* code = nullptr) {
    CURLU* h = curl_url();
    if (h == nullptr) return std::nullopt;
    std::optional<URLParts> out;
    CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code) *code = rc;
    if (rc == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(h, CURLUPART_HOST, &host, 0);
        curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        URLParts p;
        p.scheme = util::toLower(scheme ? scheme : "");
        p.host = util::toLower(host ? host : "");
        p.port = port ? port : "";
        if (p.port.empty()) p.port = p.scheme == "https" ? "443" : p.scheme == "http" ? "80" : "";
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        out = std::move(p);
    }
    curl_url_cleanup(h);
    return out;
}

std::string originOf(const std::string& url) {
    auto p = parseURL(url);
    if (!p || p->host.empty()) return "";
    return p->scheme + "://" + p->host + ":" + p->port;
}

std::string opName(const std::string& method) {
    if (method.empty()) return method;
    std::string s = util::toLower(method);
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// State of one request/response exchange, filled by libcurl's callbacks.
struct Exchange {
    explicit Exchange(size_t limit) : body(limit) {}

    http::AnswerHead head;
    bool skipped = false;      // stopped on purpose after the headers
    bool skipBodyOn2xx = false;
    bool overLimit = false;    // the body grew past its cap; the transfer was stopped
    http::AnswerBuffer body;
    // The final block's status line and header fields, one per line, as
    // they came (shown by `api --include`).
    std::string headText;
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    const size_t len = size * n;
    const std::string_view line = util::trimRight(std::string_view(data, len), "\r\n");
    if (util::statusLineCode(line)) ex->headText.clear();  // a new block (a 1xx answer may come first)
    if (!line.empty()) {
        ex->headText.append(line);
        ex->headText += '\n';
    }
    if (!ex->head.read(std::string_view(data, len))) return len;
    const int status = ex->head.status;
    if (ex->skipBodyOn2xx && status >= 200 && status <= 299) {
        ex->skipped = true;
        return 0;  // ends the transfer without reading the body
    }
    // The body's room taken once rather than grown step by step.
    if (auto length = ex->head.bodyLength(); length && *length > 0) ex->body.expect(*length);
    return len;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    const size_t len = size * n;
    if (!ex->body.append(std::string_view(data, len))) {
        ex->overLimit = true;
        return 0;  // stops the transfer
    }
    return len;
}

// libcurl's progress hook, set only for uploads that asked for progress.
int onUploadProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    const auto* progress = static_cast<const Client::UploadProgress*>(userp);
    try {
        (*progress)(static_cast<uint64_t>(sent));
    } catch (...) {
        // Progress is only shown: never let it cut the upload short or
        // unwind through libcurl.
    }
    return 0;
}

bool isTLSError(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// What libcurl and the operating system said about an exchange, read right
// after it (the handle's next use overwrites it).
struct FailedExchange {
    CURLcode code = CURLE_OK;
    std::string detail;  // libcurl's message
    long osErr = 0;      // errno of the failed system call, 0 when none
    std::string addr;    // "ip:port" of the peer tried, "" when none was
    bool connected = false;  // the connection had been made
};

FailedExchange describeFailure(CURL* curl, CURLcode rc, const char* errbuf) {
    FailedExchange f;
    f.code = rc;
    f.detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &f.osErr);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    f.connected = connectTime > 0;
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
    if (ip != nullptr && *ip != '\0') {
        f.addr = std::strchr(ip, ':') ? "[" + std::string(ip) + "]" : std::string(ip);
        f.addr += ":" + std::to_string(port);
    }
    return f;
}

// The reason of an exchange that brought no answer, in the words of the
// error report ("dial tcp 127.0.0.1:1: connect: connection refused").
std::string failureReason(const FailedExchange& f, const std::string& url) {
    std::string addr = f.addr;
    if (addr.empty()) {
        auto p = parseURL(url);
        if (p) addr = (p->host.find(':') != std::string::npos && p->host.front() != '[' ? "[" + p->host + "]" : p->host) + ":" + p->port;
    }
    const std::string detail = util::lowerInitial(f.detail);
    switch (f.code) {
        case CURLE_COULDNT_RESOLVE_HOST: {
            auto p = parseURL(url);
            return "dial tcp: lookup " + (p ? p->host : std::string()) + ": no such host";
        }
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return "proxyconnect tcp: " + detail;
        case CURLE_COULDNT_CONNECT:
            return "dial tcp " + addr + ": connect: " + (f.osErr != 0 ? util::osErrorText(static_cast<int>(f.osErr)) : detail);
        case CURLE_OPERATION_TIMEDOUT:
            return (f.connected ? "read tcp " : "dial tcp ") + addr + ": i/o timeout";
        case CURLE_GOT_NOTHING:
            return "EOF";
        case CURLE_SEND_ERROR:
            return f.osErr != 0 ? "write: " + util::osErrorText(static_cast<int>(f.osErr)) : detail;
        case CURLE_RECV_ERROR:
            return f.osErr != 0 ? "read: " + util::osErrorText(static_cast<int>(f.osErr)) : detail;
        case CURLE_PARTIAL_FILE:
            return "unexpected EOF";
        case CURLE_WEIRD_SERVER_REPLY:
            return "malformed HTTP response";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return "http2: " + detail;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Only http and https reach the library, so this is its word for
            // an answer that does not start with an HTTP status line.
            return "malformed HTTP response";
        default:
            return isTLSError(f.code) ? "tls: " + detail : detail;
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

util::Status checkURL(const std::string& url) {
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) return util::fail(util::errorf("parse {}: invalid control character in URL", util::quote(url)));
        if (c == ' ') return util::fail(util::errorf("parse {}: invalid character \" \" in URL", util::quote(url)));
    }
    if (!url.empty() && url[0] == ':') return util::fail(util::errorf("parse {}: missing protocol scheme", util::quote(url)));
    std::string_view scheme = util::schemeOf(url);
    if (scheme.empty() || url.compare(scheme.size(), 3, "://") != 0) return {};  // refused later: no usable scheme
    // Without libcurl there is no parser to ask; sending reports the library.
    if (!http::loadCurlLibrary()) return {};
    CURLUcode code = CURLUE_OK;
    if (parseURL(url, &code)) return {};
    std::string why;
    switch (code) {
        case CURLUE_BAD_PORT_NUMBER: why = "invalid port"; break;
        case CURLUE_BAD_HOSTNAME:
        case CURLUE_BAD_IPV6: why = "invalid host"; break;
        case CURLUE_NO_HOST: why = "missing host"; break;
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD: why = "invalid user information"; break;
        default: why = "malformed URL"; break;
    }
    return util::fail(util::errorf("parse {}: {}", util::quote(url), why));
}

std::string canonicalHeaderKey(std::string_view name) {
    for (unsigned char c : name)
        if (!isTokenChar(c)) return std::string(name);
    std::string out(name);
    bool upper = true;
    for (auto& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        ch = upper ? static_cast<char>(std::toupper(c)) : util::toLower(ch);
        upper = c == '-';
    }
    return out;
}

// ---------------------------------------------------------------- Transport

struct Transport::Hop {
    std::string method;
    std::string url;
    std::string_view body;
    bool dropContentType = false;
};

Transport::Transport(std::string token, const std::string& originURL, std::size_t answerLimit,
                     const util::CertificateEnvironment& certs)
    : answerLimit_(answerLimit), token_(std::move(token)) {
    if (!token_.empty()) origin_ = originOf(originURL);
    curl_ = http::openHandle(certs);
    if (curl_) {
        // Redirects are followed in send(), hop by hop (the handle follows none).
        // A path goes out as the caller built it: a "." or ".." segment
        // (a BOM reference, a name) is data here, not a step up the tree.
        curl_easy_setopt(curl_.get(), CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &onBody);
    }
}

Transport::~Transport() = default;

void Transport::setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = std::max(limit, std::chrono::milliseconds::zero()); }

util::Result<HTTPResponse> Transport::send(const TransportRequest& req) {
    using std::chrono::steady_clock;
    const std::string op = opName(req.method);
    // The limit is the caller's bound on the whole request: a server that
    // redirects slowly, hop after hop, must not earn a fresh limit with each
    // hop, so every hop gets only what the ones before it left.
    const bool limited = timeLimit_ > std::chrono::milliseconds::zero();
    const auto deadline = steady_clock::now() + timeLimit_;
    Hop hop{req.method, req.url, req.body, false};
    for (int redirects = 0;; ++redirects) {
        long hopLimit = 0;  // libcurl's "no bound"
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) {
                auto err = std::make_shared<TransportError>(
                    op, hop.url, util::makeError("time limit reached before the redirect was followed"));
                err->TimedOut = true;
                return util::fail(util::Error(std::move(err)));
            }
            hopLimit = static_cast<long>(left.count());
        }
        if (curl_) curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT_MS, hopLimit);
        std::string location;
        auto r = perform(hop, req, location);
        if (!r) {
            auto err = std::make_shared<TransportError>(op, hop.url, r.error());
            err->TimedOut = timedOut_;
            return util::fail(util::Error(std::move(err)));
        }
        if (!util::isRedirect(r->status) || location.empty()) return r;
        if (redirects == 10)
            return util::fail(util::make<TransportError>(op, hop.url, util::makeError("stopped after 10 redirects")));
        char* next = nullptr;
        curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr)
            return util::fail(util::make<TransportError>(
                op, hop.url, util::errorf("failed to parse Location header {}", util::quote(location))));
        hop.url = next;
        // As browsers do: 301, 302 and 303 turn other methods into a GET
        // without body; 307 and 308 repeat the request as it was.
        if (r->status != 307 && r->status != 308 && hop.method != "GET" && hop.method != "HEAD") {
            hop.method = "GET";
            hop.body = {};
            hop.dropContentType = true;
        }
    }
}

curl_slist* Transport::prepare(const Hop& hop, const TransportRequest& req) {
    curl_easy_setopt(curl_.get(), CURLOPT_URL, hop.url.c_str());
    if (hop.method == "GET") {
        curl_easy_setopt(curl_.get(), CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
        static const char empty[] = "";
        curl_easy_setopt(curl_.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, hop.body.empty() ? empty : hop.body.data());
        curl_easy_setopt(curl_.get(), CURLOPT_CUSTOMREQUEST, hop.method == "POST" ? nullptr : hop.method.c_str());
    }

    curl_slist* headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : req.headers) {
        if (name == "Content-Type") {
            if (hop.dropContentType) continue;
            hasContentType = true;
        }
        // "Name:" would remove a header; "Name;" sends it with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl adds neither a form content type nor "Expect: 100-continue".
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    if (!token_.empty() && !origin_.empty() && originOf(hop.url) == origin_) {
        std::string auth = "Authorization: Bearer " + token_;
        headers = curl_slist_append(headers, auth.c_str());
    }
    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, headers);
    if (req.uploadProgress != nullptr && !hop.body.empty()) {
        curl_easy_setopt(curl_.get(), CURLOPT_XFERINFOFUNCTION, &onUploadProgress);
        curl_easy_setopt(curl_.get(), CURLOPT_XFERINFODATA, req.uploadProgress);
        curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 1L);
    }
    return headers;
}

util::Result<HTTPResponse> Transport::perform(Hop& hop, const TransportRequest& req, std::string& location) {
    if (!curl_) return util::fail(http::openFailure());
    std::string scheme = util::toLower(util::schemeOf(hop.url));
    if (scheme != "http" && scheme != "https")
        return util::fail(util::errorf("unsupported protocol scheme {}", util::quote(scheme)));
    if (hop.url.compare(scheme.size(), 3, "://") != 0) return util::fail("no Host in request URL");
    if (auto parts = parseURL(hop.url); !parts || parts->host.empty()) return util::fail("no Host in request URL");

    curl_slist* headers = prepare(hop, req);
    Exchange ex(answerLimit_);
    ex.skipBodyOn2xx = req.skipBodyOn2xx;
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(curl_.get());
    const FailedExchange failure = describeFailure(curl_.get(), rc, errbuf);

    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(headers);

    timedOut_ = rc == CURLE_OPERATION_TIMEDOUT;
    // An answer counts only whole: a body cut short of its length, or one
    // that outgrew the limit, is no answer at all.
    if (ex.head.done && (rc == CURLE_OK || ex.skipped)) {
        location = ex.head.location;
        HTTPResponse resp;
        resp.status = ex.head.status;
        resp.head = std::move(ex.headText);
        if (!ex.skipped) resp.body = ex.body.take();
        return resp;
    }
    // The report of a request without an answer says none came; this reason
    // is where it can say that one did, and why it was not taken.
    if (ex.overLimit)
        return util::fail(util::errorf("the answer (status {}) is larger than the {} MiB limit; it was not read to its end",
                                       ex.head.status, answerLimit_ >> 20));
    return util::fail(failureReason(failure, hop.url));
}

}  // namespace client
