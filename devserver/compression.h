// How the development platform compresses its answers. The HTTP library
// would pick brotli at its slowest setting for any client that accepts it
// (seconds for a listing of ten thousand projects, a millisecond or more for
// every small answer); the platform gzips at the fastest level instead.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace devserver {

// Whether an Accept-Encoding value accepts gzip: the token "gzip" (or "*"),
// in any case, without a zero q value.
bool acceptsGzip(std::string_view acceptEncoding);

// An answer's body as it is sent, and its gzipped form, made the first time
// a client that accepts gzip asks for it and then kept: an answer that is
// sent again unchanged (a kept listing) is compressed once. Safe to share
// between threads.
class Body {
public:
    explicit Body(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    // nullptr when zlib fails (or the body is 2 GiB or more, which zlib
    // cannot count; the platform sends none): the body then goes as it is.
    const std::string* gzipped() const;

private:
    std::string text_;
    mutable std::once_flag once_;
    mutable std::optional<std::string> gzipped_;
};

// Sends body with the status set before, as encodeAnswer sends a body: for
// an answer the platform keeps ready made.
void sendBody(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const Body> body, const std::string& type);

// Hands the answer's body to the library as it is to be sent, so that the
// library compresses nothing itself: gzipped (fastest level, Content-Encoding
// set) when the request accepts gzip, unchanged otherwise. Answers that
// stream from a content provider (the BOM, a release download) are left as
// they are. Call it once the answer is complete: for an error status, from
// the library's error handler, which looks at the body.
void encodeAnswer(const httplib::Request& req, httplib::Response& res);

}  // namespace devserver
