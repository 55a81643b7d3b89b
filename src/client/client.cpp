#include "client/client.h"

#include <fmt/format.h>

#include "client/errors.h"
#include "credentials/credentials.h"
#include "util/display.h"
#include "util/text.h"
#include "util/url.h"

namespace client {

namespace {

// Compares exact spellings, so the name must already have gone through canonicalHeaderKey.
bool isReservedHeader(const std::string& canonical) {
    // Framing and addressing belong to the transport.
    return canonical == "Host" || canonical == "Content-Length" || canonical == "Transfer-Encoding" ||
           canonical == "Trailer";
}

// Rejects control characters, above all CR and LF, which would end the header line; tab is
// allowed. The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and
// fail the < 0x20 test.
bool validHeaderValue(const std::string& v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Accepts only the characters HTTP permits in a field name, so blanks, colons and an empty name
// are refused.
bool validHeaderName(const std::string& n) {
    return !n.empty() && n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                             "!#$%&'*+-.^_`|~") == std::string::npos;
}

// The token goes out verbatim after "Bearer ": anything beyond the characters
// of a token (base64url and the dots between its parts) could end the header
// line and add lines of its own. The position of the first such byte, or npos.
size_t badTokenByte(std::string_view token) {
    // For "ab c" the result is 2. An empty token gives npos as well, so FromCredentials tests for
    // emptiness separately.
    for (size_t i = 0; i < token.size(); ++i) {
        const char c = token[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return i;
    }
    return std::string_view::npos;
}

}  // namespace

// These are defaulted here and not in the header because unique_ptr needs the complete Transport
// type to destroy it, and the header only declares it.
Client::Client() = default;
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client Client::New(std::string apiURL, std::string token, bool verbose, std::ostream& verboseOut,
                   const util::CertificateEnvironment& certs) {
    Client c;
    c.apiURL_ = std::string(util::trimRight(apiURL, "/"));
    c.token_ = std::move(token);
    c.Verbose = verbose;
    c.verboseOut_ = &verboseOut;
    c.http_ = std::make_unique<http::Exchange>(certs);
    c.http_->setToken(c.token_, c.apiURL_);
    c.raw_ = std::make_unique<http::Exchange>(certs);
    return c;
}

util::Result<Client> Client::FromCredentials(const std::string& configDir, const std::string& apiURL, bool verbose,
                                             std::ostream& verboseOut, const util::CertificateEnvironment& certs) {
    return FromStored(credentials::Load(configDir), apiURL, verbose, verboseOut, certs);
}

util::Result<Client> Client::FromStored(const util::Result<std::optional<credentials::Credentials>>& creds,
                                        const std::string& apiURL, bool verbose, std::ostream& verboseOut,
                                        const util::CertificateEnvironment& certs) {
    if (!creds) return util::fail(util::wrap("loading credentials", creds.error()));
    if (!creds->has_value() || (*creds)->Token.empty())
        return util::fail("not logged in — run `trellisfab auth login` first");
    const std::string& token = (*creds)->Token;
    if (size_t bad = badTokenByte(token); bad != std::string_view::npos)
        return util::fail(util::errorf(
            "stored token is malformed: byte {} (0x{:02x}) is not a token character — run `trellisfab auth login` again",
            bad, static_cast<unsigned char>(token[bad])));
    return New(apiURL, (*creds)->Token, verbose, verboseOut, certs);
}

// Applies to the API transport only; uploads through raw_ are not bounded by it.
void Client::setTimeLimit(std::chrono::milliseconds limit) { http_->setTimeLimit(limit); }

void Client::logVerbose(std::string_view text) {
    if (!Verbose || verboseOut_ == nullptr) return;
    // The lines carry URLs the server chose (an upload URL): shown, never obeyed.
    std::string line = "[verbose] ";
    line += util::displayText(text);
    line += '\n';
    *verboseOut_ << line;
    verboseOut_->flush();
}

util::Result<http::SharedBody> Client::getShared(const std::string& path, ArrivingAnswer& sink) {
    const std::string url = apiURL_ + path;
    const std::string shown = util::withoutPassword(url);
    logVerbose(fmt::format("GET {}", shown));
    if (auto st = http::checkURL(url); !st) return util::fail(util::wrap("creating request", st.error()));
    http::Request req;
    req.method = "GET";
    req.url = url;
    auto resp = http_->send(req, sink);
    if (!resp) return util::fail(util::make<APIRequestError>("GET", url, resp.error()));
    logVerbose(fmt::format("GET {} -> {}", shown, resp->status));
    if (resp->status != 200) {
        std::string body = resp->bodyRead ? sink.take() : std::string();
        return util::fail(util::make<APIResponseError>("GET", url, resp->status, std::move(body)));
    }
    return sink.share();
}

util::Result<std::string> Client::sendJSON(const char* method, const std::string& path, const std::string& body,
                                           bool readBody) {
    const std::string url = apiURL_ + path;
    const std::string shown = util::withoutPassword(url);
    logVerbose(fmt::format("{} {} ({} bytes)", method, shown, body.size()));
    if (auto st = http::checkURL(url); !st) return util::fail(util::wrap("creating request", st.error()));
    http::Request req;
    req.method = method;
    req.url = url;
    req.body = body;
    // A POST that names an action by its path alone sends no body and so no content type.
    if (!body.empty()) req.headers.push_back({"Content-Type", "application/json"});
    if (!readBody) req.bodies = http::Bodies::NotOn2xx;
    auto resp = http_->send(req);
    if (!resp) return util::fail(util::make<APIRequestError>(method, url, resp.error()));
    logVerbose(fmt::format("{} {} -> {}", method, shown, resp->status));
    if (resp->status < 200 || resp->status > 299)
        return util::fail(util::make<APIResponseError>(method, url, resp->status, std::move(resp->body)));
    return std::move(resp->body);
}

util::Result<HTTPResponse> Client::Send(const std::string& method, const std::string& path, std::string_view body,
                                        const std::vector<RawHeader>& headers) {
    const std::string url = apiURL_ + path;
    const std::string shown = util::withoutPassword(url);
    if (body.empty()) logVerbose(fmt::format("{} {}", method, shown));
    else logVerbose(fmt::format("{} {} ({} bytes)", method, shown, body.size()));
    if (auto st = http::checkURL(url); !st) return util::fail(util::wrap("creating request", st.error()));
    http::Request req;
    req.method = method;
    req.url = url;
    req.body = body;
    for (const auto& h : headers) {
        const std::string key = http::canonicalHeaderKey(h.name);
        if (!validHeaderName(h.name)) return util::fail(util::errorf("invalid header name {}", util::quote(h.name)));
        if (!validHeaderValue(h.value))
            return util::fail(util::errorf("invalid value for header {}", util::quote(key)));
        // The token is the client's to send, and only to the API's origin.
        if (key == "Authorization" || isReservedHeader(key))
            return util::fail(util::errorf("header {} cannot be set", util::quote(key)));
        req.headers.push_back({key, h.value});
    }
    auto resp = http_->send(req);
    if (!resp) return util::fail(util::make<APIRequestError>(method, url, resp.error()));
    logVerbose(fmt::format("{} {} -> {}", method, shown, resp->status));
    return std::move(*resp);
}

util::Status Client::PutRaw(const std::string& url, std::string_view data,
                            const std::map<std::string, std::string>& headers, const UploadProgress& progress) {
    // The query of a storage URL is its signature, good for an hour: kept
    // out of logs, like a password.
    const std::string shown = util::withoutQuery(url);
    logVerbose(fmt::format("PUT {} ({} bytes)", shown, data.size()));
    if (auto st = http::checkURL(url); !st) return util::fail(util::wrap("creating request", st.error()));
    http::Request req;
    req.method = "PUT";
    req.url = url;
    req.body = data;
    req.bodies = http::Bodies::NotOn2xx;
    if (progress) req.uploadProgress = &progress;
    std::map<std::string, std::string> canonical;
    for (const auto& [name, value] : headers) {
        std::string key = http::canonicalHeaderKey(name);
        if (!validHeaderName(name))
            return util::fail(util::wrap("upload failed", util::make<TransportError>(
                "Put", shown, util::errorf("invalid header field name {}", util::quote(name)))));
        if (!validHeaderValue(value))
            return util::fail(util::wrap("upload failed", util::make<TransportError>(
                "Put", shown, util::errorf("invalid header field value for {}", util::quote(key)))));
        if (isReservedHeader(key)) continue;
        canonical[key] = value;
    }
    for (auto& [k, v] : canonical) req.headers.push_back({k, v});
    auto resp = raw_->send(req);
    if (!resp) {
        // The report shows the URL as the verbose lines do.
        if (const auto* te = resp.error().as<TransportError>()) {
            auto shownErr = std::make_shared<TransportError>(*te);
            shownErr->URL = util::withoutQuery(te->URL);
            return util::fail(util::wrap("upload failed", util::Error(std::move(shownErr))));
        }
        return util::fail(util::wrap("upload failed", resp.error()));
    }
    logVerbose(fmt::format("PUT {} -> {}", shown, resp->status));
    if (resp->status < 200 || resp->status > 299)
        // Storage answers (often whole HTML pages) are shown as the API
        // report shows bodies: on one line, cut, control characters visible.
        // An empty one leaves nothing after the colon.
        return util::fail(util::errorf("upload error {}: {}", resp->status,
                                       util::displayText(util::compactText(resp->body, util::kShownBodyBytes, ""))));
    return {};
}

}  // namespace client
