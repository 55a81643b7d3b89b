// A plain streaming HTTP GET for release downloads. The API client's
// transport keeps whole bodies in memory and adds the login token; a release
// download needs neither: the body goes chunk by chunk to a sink, and no
// credentials are ever sent.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/handle.h"
#include "util/error.h"

namespace update {

// No answer came at all (connection, TLS, redirect loop). Text:
// Get "URL": reason.
class NoResponseError : public util::ErrorNode {
public:
    NoResponseError(std::string url, util::Error reason) : URL(std::move(url)), Reason(std::move(reason)) {}
    std::string text() const override;
    const util::Error* cause() const override { return &Reason; }

    std::string URL;
    util::Error Reason;
};

// Receives the body of a 200 answer as it arrives. An error stops the
// transfer and is returned by Fetcher::get as it is.
using BodySink = std::function<util::Status(std::string_view chunk)>;

class Fetcher {
public:
    // TLS peers are verified as http::setTrustStore says for certs.
    explicit Fetcher(const util::CertificateEnvironment& certs = {});
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // GETs url, following at most 10 redirects, with libcurl's defaults for
    // TLS verification and proxies and no overall time limit. Returns the
    // final status. Only a 200 answer's body is read (into sink, to its
    // end); any other status is returned without reading its body.
    // Once a hop is https, a redirect to anything else is refused: what
    // came over TLS must not be swapped in plain text on the way.
    // Errors: NoResponseError when no answer came (a refused redirect
    // included); otherwise the body could not be read to its end (a
    // cut-short body included), it announced or reached more than maxBytes
    // (counted after decompression), or sink failed.
    util::Result<int> get(const std::string& url, std::size_t maxBytes, const BodySink& sink);

    // The largest chunk handed to a sink.
    static constexpr std::size_t kChunkBytes = 512 * 1024;

private:
    http::Handle curl_;
};

}  // namespace update
