// The API client: authenticated JSON calls under the API base URL, and raw
// uploads to storage URLs without the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/arriving_answer.h"
#include "credentials/credentials.h"
#include "http/answer_buffer.h"
#include "http/exchange.h"
#include "json/record.h"
#include "util/cert_env.h"
#include "util/error.h"

namespace client {

// One answer: status, head as received (one line per field), whole body.
using HTTPResponse = http::Response;

// What a POST sends that carries nothing but its path (an action on the
// resource it names): Post(path, client::noBody), with or without a record
// for the answer. The request has no body and no Content-Type.
struct NoBody {};
inline constexpr NoBody noBody{};

class Client {
public:
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // Reads the token from the credentials file in configDir and talks to
    // apiURL (chosen by the caller: flag, environment, file, default); makes
    // no network access. Verbose lines go to verboseOut. TLS peers are
    // verified as http::setTrustStore says for certs.
    static util::Result<Client> FromCredentials(const std::string& configDir, const std::string& apiURL, bool verbose,
                                                std::ostream& verboseOut, const util::CertificateEnvironment& certs = {});
    // The same from a credentials file already read (Load's result), for a
    // caller that also needs the file's other fields.
    static util::Result<Client> FromStored(const util::Result<std::optional<credentials::Credentials>>& creds,
                                           const std::string& apiURL, bool verbose, std::ostream& verboseOut,
                                           const util::CertificateEnvironment& certs = {});

    // A client for the given base URL and token (a token from the
    // environment, tests, dev tools).
    static Client New(std::string apiURL, std::string token, bool verbose, std::ostream& verboseOut,
                      const util::CertificateEnvironment& certs = {});

    // GET apiURL+path; status 200 only; body decoded into out (a large one
    // while it arrives).
    template <class T>
    util::Status Get(const std::string& path, T& out) {
        T arriving = out;
        ArrivingAnswer sink(http::kMaxAnswerBytes, [&arriving](std::string_view bytes, std::shared_ptr<const void> owner,
                                                               json::Arrival& arrival) {
            return json::decodeArriving(bytes, std::move(owner), arrival, arriving);
        });
        auto body = getShared(path, sink);
        if (!body) return std::unexpected(body.error());
        if (sink.decoded()) {
            out = std::move(arriving);
            return {};
        }
        // Not decoded as it arrived (or too small for that): the whole
        // body decides, where it was received, the records' texts views of it.
        arriving = T();
        auto st = json::decodeInto(body->bytes, std::move(body->owner), out);
        if (!st) return std::unexpected(util::wrap("decoding response", st.error()));
        return {};
    }

    // POST/PUT the encoded request; 2xx accepted; body decoded into out.
    template <class Req, class T>
    util::Status Post(const std::string& path, const Req& req, T& out) {
        auto body = sendJSON("POST", path, json::encode(req), true);
        if (!body) return std::unexpected(body.error());
        return decodeBody(std::move(*body), out);
    }
    template <class Req>
    util::Status Post(const std::string& path, const Req& req) {
        auto body = sendJSON("POST", path, json::encode(req), false);
        if (!body) return std::unexpected(body.error());
        return {};
    }
    template <class T>
    util::Status Post(const std::string& path, NoBody, T& out) {
        auto body = sendJSON("POST", path, "", true);
        if (!body) return std::unexpected(body.error());
        return decodeBody(*body, out);
    }
    util::Status Post(const std::string& path, NoBody) {
        auto body = sendJSON("POST", path, "", false);
        if (!body) return std::unexpected(body.error());
        return {};
    }
    template <class Req, class T>
    util::Status Put(const std::string& path, const Req& req, T& out) {
        auto body = sendJSON("PUT", path, json::encode(req), true);
        if (!body) return std::unexpected(body.error());
        return decodeBody(std::move(*body), out);
    }
    template <class Req>
    util::Status Put(const std::string& path, const Req& req) {
        auto body = sendJSON("PUT", path, json::encode(req), false);
        if (!body) return std::unexpected(body.error());
        return {};
    }

    // One request under the API base URL with the token, for paths and
    // methods no record describes: extra headers (canonical names; never
    // Authorization, nor the transport's framing headers) and a body as
    // given. Every answer is returned whatever its status; only no answer
    // is an error (APIRequestError).
    struct RawHeader {
        std::string name;
        std::string value;
    };
    util::Result<HTTPResponse> Send(const std::string& method, const std::string& path, std::string_view body,
                                    const std::vector<RawHeader>& headers);

    // Called while an upload is under way with the bytes of the body sent
    // so far (from 0 again if a redirect makes it start over).
    using UploadProgress = std::function<void(uint64_t sent)>;

    // PUT raw bytes to an absolute URL with the given headers; no token.
    // The bytes are sent from the caller's buffer (no copy).
    util::Status PutRaw(const std::string& url, std::string_view data, const std::map<std::string, std::string>& headers,
                        const UploadProgress& progress = {});

    // Bounds each later API call to this much time, waiting for the answer
    // and following redirects included (zero: no bound). A call past it fails with an error that
    // client::timedOut recognises.
    void setTimeLimit(std::chrono::milliseconds limit);

    const std::string& apiURL() const { return apiURL_; }
    // The bearer token the client sends.
    const std::string& token() const { return token_; }
    bool Verbose = false;

    // "[verbose] " + text + "\n" on the verbose stream when Verbose is on.
    void logVerbose(std::string_view text);

private:
    Client();
    util::Result<http::SharedBody> getShared(const std::string& path, ArrivingAnswer& sink);
    util::Result<std::string> sendJSON(const char* method, const std::string& path, const std::string& body, bool readBody);
    // The record shares the body: its texts may be views of it.
    template <class T>
    static util::Status decodeBody(std::string body, T& out) {
        const std::size_t size = body.size();
        util::Status st;
        try {
            st = json::decodeInto(std::make_shared<const std::string>(std::move(body)), out);
        } catch (const std::bad_alloc&) {
            // What ran out is named here, where it is known; the records
            // made so far go with out when the caller drops it.
            st = util::fail(util::errorf("out of memory decoding an answer of {} bytes", size));
        }
        if (!st) return std::unexpected(util::wrap("decoding response", st.error()));
        return {};
    }

    std::string apiURL_;
    std::string token_;
    std::ostream* verboseOut_ = nullptr;
    // One per client each: connections are kept open and reused between calls.
    std::unique_ptr<http::Exchange> http_;  // authenticated calls
    std::unique_ptr<http::Exchange> raw_;   // storage uploads
};

}  // namespace client
