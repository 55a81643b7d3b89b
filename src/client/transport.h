// The HTTP transport under the API client, on libcurl. One easy handle per
// Transport, reused for every call so that connections stay open. Redirects
// are followed here (not by libcurl) so that the bearer token goes only to
// the API's own origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "http/handle.h"
#include "util/error.h"

struct curl_slist;

namespace client {

// Checks that a URL can be sent as a request line: no blanks, no control
// characters, and a well-formed authority when it has one. The error text is
// the reason, e.g. `parse "http://h/a b": invalid character " " in URL`.
util::Status checkURL(const std::string& url);

// "content-type" -> "Content-Type": first letter and every letter after a
// hyphen upper-case, the rest lower-case. Names with characters outside the
// HTTP token set are returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

struct TransportRequest {
    std::string method;  // "GET", "POST", "PUT"
    std::string url;
    std::string_view body;  // sent from the caller's buffer; ignored for GET
    std::vector<std::pair<std::string, std::string>> headers;  // canonical names
    // A 2xx answer's body is not read (the call needs no record).
    bool skipBodyOn2xx = false;
    // When set, told the body bytes sent so far while the body goes out.
    const Client::UploadProgress* uploadProgress = nullptr;
};

// The most an answer's body may grow to, counted after decompression: far
// above the largest real answer, low enough that an endless or compressed
// body cannot take the machine's memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{512} << 20;

class Transport {
public:
    // With a non-empty token, "Authorization: Bearer <token>" is added to
    // every request whose scheme, host and port are those of originURL.
    // A body longer than answerLimit bytes fails the request.
    // TLS peers are verified as http::setTrustStore says for certs.
    Transport(std::string token, const std::string& originURL, std::size_t answerLimit = kMaxAnswerBytes,
              const util::CertificateEnvironment& certs = {});
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Sends the request and follows redirects (at most 10). A whole answer
    // of any status is a success; no answer, or one cut short or over the
    // limit, is a TransportError(op, url, reason).
    util::Result<HTTPResponse> send(const TransportRequest& req);

    // Bounds each later request to this much time from its start, all its
    // redirects together (zero: no bound). Past it the request fails with
    // TimedOut set.
    void setTimeLimit(std::chrono::milliseconds limit);

private:
    struct Hop;
    // One exchange without following redirects: set-up, transfer, and the
    // answer or the reason there was none.
    util::Result<HTTPResponse> perform(Hop& hop, const TransportRequest& req, std::string& location);
    // Method, URL, body and headers of the hop on the handle; the returned
    // header list must outlive the transfer.
    curl_slist* prepare(const Hop& hop, const TransportRequest& req);

    http::Handle curl_;
    std::size_t answerLimit_;
    std::chrono::milliseconds timeLimit_{0};  // of one whole request; zero: none
    bool timedOut_ = false;  // the last exchange ran out of time
    std::string token_;
    std::string origin_;  // "scheme://host:port", lower-case; empty when none
};

}  // namespace client
