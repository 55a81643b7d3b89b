// The one HTTP exchange of the program, on libcurl: the API client's calls,
// the storage uploads and the release download all go through it, so that
// they follow one redirect policy and fail with one text.
//
// Redirects are followed here, hop by hop (the handle follows none), because
// what may go to the next hop depends on where it is:
// - the bearer token only to the origin it was given for;
// - the caller's own headers only to the origin of the first request;
// - a request body only to the origin of the first request (a 307 or 308 to
//   another origin is refused rather than resent there);
// - once a hop is https, never to plain http (what came over TLS must not be
//   swapped in plain text on the way);
// - 301, 302 and 303 turn other methods into a GET without body, as browsers
//   do; at most 10 redirects in a row.
// A redirect's own body is never read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handle.h"
#include "util/error.h"

struct curl_slist;

namespace http {

// No whole answer came. Text: Op "URL": reason, e.g.
// Get "http://127.0.0.1:1/v1/x": dial tcp 127.0.0.1:1: connect: connection refused
class ExchangeError : public util::ErrorNode {
public:
    ExchangeError(std::string op, std::string url, util::Error reason)
        : Op(std::move(op)), URL(std::move(url)), Reason(std::move(reason)) {}
    std::string text() const override;
    const util::Error* cause() const override { return &Reason; }

    std::string Op;   // "Get", "Post", "Put"
    std::string URL;  // of the hop that failed
    util::Error Reason;
    bool TimedOut = false;    // the caller's time limit ended it
    bool HeadArrived = false;  // an answer's head had come: its body was cut short or over the limit
    // "host:port" of the proxy when the proxy, not the peer behind it, could
    // not be reached; "" otherwise.
    std::string Proxy;
};

// Checks that a URL can be sent as a request line: no blanks, no control
// characters, and a well-formed authority when it has one. The error text is
// the reason, e.g. `parse "http://h/a b": invalid character " " in URL`.
util::Status checkURL(const std::string& url);

// "content-type" -> "Content-Type": first letter and every letter after a
// hyphen upper-case, the rest lower-case. Names with characters outside the
// HTTP token set are returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// "scheme://host:port" of an absolute URL, lower-case, with the scheme's
// default port when none is written; "" when it has no host.
std::string originOf(const std::string& url);

// Receives an answer's body as it arrives. An error stops the transfer and
// is returned by Exchange::send as it is.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The decoded length the head announced, within the limit, before any byte.
    virtual void expect(std::size_t) {}
    virtual util::Status write(std::string_view chunk) = 0;
};

// Whose bodies are read; the others end the exchange after the head.
enum class Bodies {
    All,
    NotOn2xx,  // a call that needs nothing of a success but its status
    Only200,   // a download: nothing of a refused answer is read
};

// The most an answer's body may grow to, counted after decompression: far
// above the largest real answer, low enough that an endless or compressed
// body cannot take the machine's memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{512} << 20;

struct Header {
    std::string name;  // canonical
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::string_view body;  // sent from the caller's buffer; ignored for GET
    std::vector<Header> headers;  // the caller's own (see the origin rules above)
    Bodies bodies = Bodies::All;
    // A body longer than this fails the request (HeadArrived set).
    std::size_t limit = kMaxAnswerBytes;
    // When set, told the body bytes sent so far while the body goes out
    // (from 0 again if a redirect makes it start over).
    const std::function<void(uint64_t sent)>* uploadProgress = nullptr;
};

struct Answer {
    int status = 0;
    std::string head;  // the final block's status line and header fields, one per line
    bool bodyRead = false;  // the body went to the sink (see Request::bodies)
};

// An answer with its whole body.
struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

class Exchange {
public:
    Exchange();
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // "Authorization: Bearer <token>" goes with every request whose scheme,
    // host and port are those of originURL (an empty token: none).
    void setToken(std::string token, const std::string& originURL);

    // Bounds each later request to this much time from its start, all its
    // redirects together (zero: no bound). Past it the request fails with
    // TimedOut set.
    void setTimeLimit(std::chrono::milliseconds limit);

    // Sends the request and follows redirects. A whole answer of any status
    // is a success. No answer, or one cut short or over the limit, is an
    // ExchangeError; a sink's error comes back as it is.
    util::Result<Answer> send(const Request& req, BodySink& sink);
    // The same with the body kept in memory.
    util::Result<Response> send(const Request& req);

    // The largest chunk handed to a sink.
    static constexpr std::size_t kChunkBytes = 512 * 1024;

private:
    struct Hop;
    util::Result<Answer> perform(const Hop& hop, const Request& req, BodySink& sink, std::string& location);
    curl_slist* prepare(const Hop& hop, const Request& req);

    Handle curl_;
    std::chrono::milliseconds timeLimit_{0};
    std::string token_;
    std::string tokenOrigin_;
};

}  // namespace http
