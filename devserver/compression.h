// How the development platform compresses its answers. The HTTP library
// would pick brotli at its slowest setting for any client that accepts it
// (seconds for a listing of ten thousand projects, a millisecond or more for
// every small answer); the platform gzips at the fastest level instead.
#pragma once

#include <string_view>

#include <httplib.h>

namespace devserver {

// Whether an Accept-Encoding value accepts gzip: the token "gzip" (or "*"),
// in any case, without a zero q value.
bool acceptsGzip(std::string_view acceptEncoding);

// Hands the answer's body to the library as it is to be sent, so that the
// library compresses nothing itself: gzipped (fastest level, Content-Encoding
// set) when the request accepts gzip, unchanged otherwise. Answers that
// stream from a content provider (the BOM, a release download) are left as
// they are. Call it once the answer is complete: for an error status, from
// the library's error handler, which looks at the body.
void encodeAnswer(const httplib::Request& req, httplib::Response& res);

}  // namespace devserver
