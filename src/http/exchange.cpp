#include "http/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "http/answer_buffer.h"
#include "http/answer_head.h"
#include "http/curl_library.h"
#include "http/http_head.h"
#include "http/proxy.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/url.h"

namespace http {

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

std::string opName(const std::string& method) {
    if (method.empty()) return method;
    std::string s = util::toLower(method);
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// "512 MiB" for whole mebibytes, "1000 bytes" otherwise.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool wanted(Bodies bodies, int status) {
    switch (bodies) {
        case Bodies::All: return true;
        case Bodies::NotOn2xx: return status < 200 || status > 299;
        case Bodies::Only200: return status == 200;
    }
    return true;
}

// State of one hop, filled by libcurl's callbacks.
struct Transfer {
    BodySink* sink = nullptr;
    Bodies bodies = Bodies::All;
    std::size_t limit = 0;
    std::size_t received = 0;  // body bytes handed on, after decompression
    AnswerHead head;
    bool stopped = false;    // ended on purpose after the head
    bool overLimit = false;  // the body announced or reached more than the limit
    std::optional<util::Error> sinkError;
    // The final block's status line and header fields, one per line, as
    // they came (shown by `api --include`).
    std::string headText;
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t len = size * n;
    const std::string_view line = util::trimRight(std::string_view(data, len), "\r\n");
    if (statusLineCode(line)) t->headText.clear();  // a new block (a 1xx answer may come first)
    if (!line.empty()) {
        t->headText.append(line);
        t->headText += '\n';
    }
    if (!t->head.read(std::string_view(data, len))) return len;
    const int status = t->head.status;
    if ((isRedirect(status) && !t->head.location.empty()) || !wanted(t->bodies, status)) {
        t->stopped = true;
        return 0;  // ends the transfer without reading the body
    }
    if (auto length = t->head.bodyLength()) {
        // A body announced past the limit is not started at all.
        if (*length > t->limit) {
            t->overLimit = true;
            return 0;
        }
        if (*length > 0) t->sink->expect(*length);
    }
    return len;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t len = size * n;
    if (!t->head.done) return 0;
    if (len > t->limit - t->received) {
        t->overLimit = true;
        return 0;  // stops the transfer
    }
    t->received += len;
    if (auto st = t->sink->write(std::string_view(data, len)); !st) {
        t->sinkError = st.error();
        return 0;
    }
    return len;
}

// libcurl's progress hook, set only for uploads that asked for progress.
int onUploadProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    const auto* progress = static_cast<const std::function<void(uint64_t)>*>(userp);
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
    long connectCode = 0;    // the proxy's answer to CONNECT, 0 when none came
};

FailedExchange describeFailure(CURL* curl, CURLcode rc, const char* errbuf) {
    FailedExchange f;
    f.code = rc;
    f.detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &f.osErr);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    f.connected = connectTime > 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &f.connectCode);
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

std::string hostPort(const URLParts& p) {
    const bool v6 = p.host.find(':') != std::string::npos && p.host.front() != '[';
    return (v6 ? "[" + p.host + "]" : p.host) + ":" + p.port;
}

struct Failure {
    std::string reason;
    std::string proxy;  // set when the proxy was the one that failed
};

// The reason of an exchange that brought no answer, in the words of the
// error report ("dial tcp 127.0.0.1:1: connect: connection refused"); a
// proxy that could not be reached is named as the proxy
// ("proxyconnect tcp: dial tcp 127.0.0.1:3128: connect: connection refused").
Failure failureReason(const FailedExchange& f, const std::string& url) {
    const auto parts = parseURL(url);
    const std::string proxy = parts ? proxyFor(parts->scheme, parts->host) : "";
    const std::string detail = util::lowerInitial(f.detail);
    const std::string why = f.osErr != 0 ? util::osErrorText(static_cast<int>(f.osErr)) : detail;
    if (!proxy.empty()) {
        const std::string proxyAddr = proxyAddress(proxy);
        const std::string addr = f.addr.empty() ? proxyAddr : f.addr;
        switch (f.code) {
            case CURLE_COULDNT_RESOLVE_PROXY: {
                const std::string host = proxyAddr.substr(0, proxyAddr.rfind(':'));
                return {"proxyconnect tcp: dial tcp: lookup " + host + ": no such host", proxyAddr};
            }
            case CURLE_COULDNT_CONNECT:
                if (f.connectCode != 0)
                    return {fmt::format("proxyconnect tcp: the proxy answered {} to the tunnel request", f.connectCode),
                            proxyAddr};
                return {"proxyconnect tcp: dial tcp " + addr + ": connect: " + why, proxyAddr};
            case CURLE_OPERATION_TIMEDOUT:
                if (!f.connected) return {"proxyconnect tcp: dial tcp " + addr + ": i/o timeout", proxyAddr};
                break;
            case CURLE_PROXY:
                return {"proxyconnect tcp: " + detail, proxyAddr};
            default:
                break;
        }
    }
    std::string addr = f.addr;
    if (addr.empty() && parts) addr = hostPort(*parts);
    switch (f.code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return {"dial tcp: lookup " + (parts ? parts->host : std::string()) + ": no such host"};
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return {"proxyconnect tcp: " + detail};
        case CURLE_COULDNT_CONNECT:
            return {"dial tcp " + addr + ": connect: " + why};
        case CURLE_OPERATION_TIMEDOUT:
            return {(f.connected ? "read tcp " : "dial tcp ") + addr + ": i/o timeout"};
        case CURLE_GOT_NOTHING:
            return {"EOF"};
        case CURLE_SEND_ERROR:
            return {f.osErr != 0 ? "write: " + why : detail};
        case CURLE_RECV_ERROR:
            return {f.osErr != 0 ? "read: " + why : detail};
        case CURLE_PARTIAL_FILE:
            return {"unexpected EOF"};
        case CURLE_WEIRD_SERVER_REPLY:
            return {"malformed HTTP response"};
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {"http2: " + detail};
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Only http and https reach the library, so this is its word for
            // an answer that does not start with an HTTP status line.
            return {"malformed HTTP response"};
        default:
            return {isTLSError(f.code) ? "tls: " + detail : detail};
    }
}

// A reason without an answer, as an error of the exchange.
util::Error hopError(const std::string& op, const std::string& url, std::string reason) {
    return util::make<ExchangeError>(op, url, util::makeError(std::move(reason)));
}

// The absolute URL that a Location value names, relative to base.
std::optional<std::string> resolveReference(const std::string& base, const std::string& ref) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
        out = std::string(full);
    curl_free(full);
    curl_url_cleanup(u);
    return out;
}

bool isHTTPS(std::string_view url) { return util::equalFold(util::schemeOf(url), "https"); }

}  // namespace

std::string ExchangeError::text() const { return fmt::format("{} {}: {}", Op, util::quote(URL), Reason.text()); }

// ---------------------------------------------------------------- helpers

util::Status checkURL(const std::string& url) {
    // The text goes into reports: a password written into the URL stays out.
    const std::string shown = util::quote(util::withoutPassword(url));
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) return util::fail(util::errorf("parse {}: invalid control character in URL", shown));
        if (c == ' ') return util::fail(util::errorf("parse {}: invalid character \" \" in URL", shown));
    }
    if (!url.empty() && url[0] == ':') return util::fail(util::errorf("parse {}: missing protocol scheme", shown));
    std::string_view scheme = util::schemeOf(url);
    if (scheme.empty() || url.compare(scheme.size(), 3, "://") != 0) return {};  // refused later: no usable scheme
    // Without libcurl there is no parser to ask; sending reports the library.
    if (!loadCurlLibrary()) return {};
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
    return util::fail(util::errorf("parse {}: {}", shown, why));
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

std::string originOf(const std::string& url) {
    auto p = parseURL(url);
    if (!p || p->host.empty()) return "";
    return p->scheme + "://" + p->host + ":" + p->port;
}

// ---------------------------------------------------------------- Exchange

struct Exchange::Hop {
    std::string method;
    std::string url;
    std::string_view body;
    bool dropContentType = false;
    bool ownOrigin = true;  // the origin of the first request: the caller's headers go along
};

Exchange::Exchange(const util::CertificateEnvironment& certs) : curl_(openHandle(certs)) {
    if (!curl_) return;
    CURL* curl = curl_.get();
    // A path goes out as the caller built it: a "." or ".." segment
    // (a BOM reference, a name) is data here, not a step up the tree.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
}

Exchange::~Exchange() = default;

void Exchange::setToken(std::string token, const std::string& originURL) {
    token_ = std::move(token);
    tokenOrigin_ = token_.empty() ? std::string() : originOf(originURL);
}

void Exchange::setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = std::max(limit, std::chrono::milliseconds::zero()); }

util::Result<Response> Exchange::send(const Request& req) {
    AnswerSink sink(req.limit);
    auto answer = send(req, sink);
    if (!answer) return util::fail(answer.error());
    Response r;
    r.status = answer->status;
    r.head = std::move(answer->head);
    if (answer->bodyRead) r.body = sink.take();
    return r;
}

util::Result<Answer> Exchange::send(const Request& req, BodySink& sink) {
    using std::chrono::steady_clock;
    const std::string op = opName(req.method);
    const std::string firstOrigin = originOf(req.url);
    // The limit is the caller's bound on the whole request: a server that
    // redirects slowly, hop after hop, must not earn a fresh limit with each
    // hop, so every hop gets only what the ones before it left.
    const bool limited = timeLimit_ > std::chrono::milliseconds::zero();
    const auto deadline = steady_clock::now() + timeLimit_;
    Hop hop{req.method, req.url, req.body, false, true};
    for (int redirects = 0;; ++redirects) {
        long hopLimit = 0;  // libcurl's "no bound"
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) {
                auto err = std::make_shared<ExchangeError>(
                    op, hop.url, util::makeError("time limit reached before the redirect was followed"));
                err->TimedOut = true;
                return util::fail(util::Error(std::move(err)));
            }
            hopLimit = static_cast<long>(left.count());
        }
        if (curl_) curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT_MS, hopLimit);
        std::string location;
        auto r = perform(hop, req, sink, location);
        if (!r) return util::fail(r.error());
        if (!isRedirect(r->status) || location.empty()) return r;
        if (redirects == 10) return util::fail(hopError(op, hop.url, "stopped after 10 redirects"));
        auto next = resolveReference(hop.url, location);
        if (!next) return util::fail(hopError(op, hop.url, "failed to parse Location header " + util::quote(location)));
        const std::string nextURL = std::move(*next);
        if (isHTTPS(hop.url) && !isHTTPS(nextURL))
            return util::fail(hopError(op, hop.url, "refused redirect from https to " + util::quote(nextURL)));
        const bool ownOrigin = originOf(nextURL) == firstOrigin;
        // As browsers do: 301, 302 and 303 turn other methods into a GET
        // without body; 307 and 308 repeat the request as it was, but the
        // body was meant for the first origin only.
        if (r->status != 307 && r->status != 308 && hop.method != "GET" && hop.method != "HEAD") {
            hop.method = "GET";
            hop.body = {};
            hop.dropContentType = true;
        } else if (!hop.body.empty() && !ownOrigin) {
            return util::fail(
                hopError(op, hop.url, "refused to send the request body on to another origin, " + util::quote(nextURL)));
        }
        hop.url = nextURL;
        hop.ownOrigin = ownOrigin;
    }
}

curl_slist* Exchange::prepare(const Hop& hop, const Request& req) {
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
    // The caller's headers (a cookie, a key, a proxy's credentials given
    // with `api -H`) were meant for the origin the caller named.
    if (hop.ownOrigin) {
        for (const auto& [name, value] : req.headers) {
            if (name == "Content-Type") {
                if (hop.dropContentType) continue;
                hasContentType = true;
            }
            // "Name:" would remove a header; "Name;" sends it with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headers = curl_slist_append(headers, line.c_str());
        }
    }
    // libcurl adds neither a form content type nor "Expect: 100-continue".
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    if (!token_.empty() && !tokenOrigin_.empty() && originOf(hop.url) == tokenOrigin_) {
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

util::Result<Answer> Exchange::perform(const Hop& hop, const Request& req, BodySink& sink, std::string& location) {
    const std::string op = opName(req.method);
    if (!curl_) return util::fail(util::make<ExchangeError>(op, hop.url, openFailure()));
    std::string scheme = util::toLower(util::schemeOf(hop.url));
    if (scheme != "http" && scheme != "https")
        return util::fail(hopError(op, hop.url, "unsupported protocol scheme " + util::quote(scheme)));
    if (hop.url.compare(scheme.size(), 3, "://") != 0) return util::fail(hopError(op, hop.url, "no Host in request URL"));
    if (auto parts = parseURL(hop.url); !parts || parts->host.empty())
        return util::fail(hopError(op, hop.url, "no Host in request URL"));

    curl_slist* headers = prepare(hop, req);
    Transfer t;
    t.sink = &sink;
    t.bodies = req.bodies;
    t.limit = req.limit;
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(curl_.get());
    const FailedExchange failure = describeFailure(curl_.get(), rc, errbuf);

    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(headers);

    if (t.sinkError) return util::fail(*t.sinkError);
    // An answer counts only whole: a body cut short of its length, or one
    // that outgrew the limit, is no answer at all.
    if (t.head.done && !t.overLimit && (rc == CURLE_OK || t.stopped)) {
        location = t.head.location;
        Answer a;
        a.status = t.head.status;
        a.head = std::move(t.headText);
        a.bodyRead = !t.stopped;
        return a;
    }
    std::shared_ptr<ExchangeError> err;
    if (t.overLimit) {
        // The report of a request without an answer says none came; this
        // reason is where it can say that one did, and why it was not taken.
        err = std::make_shared<ExchangeError>(
            op, hop.url,
            util::errorf("the answer (status {}) is larger than the {} limit; it was not read to its end", t.head.status,
                         sizeText(req.limit)));
    } else if (rc == CURLE_OK) {
        err = std::make_shared<ExchangeError>(op, hop.url, util::makeError("malformed HTTP response"));
    } else {
        Failure f = failureReason(failure, hop.url);
        err = std::make_shared<ExchangeError>(op, hop.url, util::makeError(std::move(f.reason)));
        err->Proxy = std::move(f.proxy);
    }
    err->TimedOut = rc == CURLE_OPERATION_TIMEDOUT;
    err->HeadArrived = t.head.done;
    return util::fail(util::Error(std::move(err)));
}

}  // namespace http
