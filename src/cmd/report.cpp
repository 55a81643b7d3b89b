// The error report: a six-line structured report for the two API errors,
// "Error: " + text for everything else.
#include "cmd/report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "client/errors.h"
#include "util/utf8.h"

namespace cmd {

namespace {

constexpr size_t kMaxResponseBytes = 400;

using util::isSpaceRune;
using util::nextRune;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "%" must start a two-digit hex escape.
bool validEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

// ":" followed by digits only, or nothing at all.
bool validOptionalPort(std::string_view p) {
    if (p.empty()) return true;
    if (p[0] != ':') return false;
    for (char c : p.substr(1))
        if (!isDigit(c)) return false;
    return true;
}

bool validUserinfo(std::string_view s) {
    for (char c : s) {
        if (isAlpha(c) || isDigit(c)) continue;
        if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Characters allowed in a host besides letters, digits and bytes >= 0x80.
bool validHostChars(std::string_view s) {
    for (char c : s) {
        if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) continue;
        if (c == '%') continue;  // checked with the escapes
        if (std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) == std::string_view::npos) return false;
    }
    return validEscapes(s);
}

// The host of a URL's authority part (no port, no IPv6 brackets), or
// nullopt when the text does not parse as a URL or has no authority.
std::optional<std::string> urlHost(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;

    std::string_view rest = url;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (!validEscapes(rest.substr(hash + 1))) return std::nullopt;
        rest = rest.substr(0, hash);
    }

    // Scheme: a letter, then letters, digits, "+", "-" or "." up to ":".
    bool hasScheme = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return std::nullopt;  // missing scheme
            rest = rest.substr(i + 1);
            hasScheme = true;
        }
        break;
    }

    if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

    if (!rest.starts_with("//")) {
        // No authority. A relative reference must not have a colon in its
        // first segment (it would read as a scheme).
        if (!hasScheme) {
            auto seg = rest.substr(0, rest.find('/'));
            if (seg.find(':') != std::string_view::npos) return std::nullopt;
        }
        if (!validEscapes(rest)) return std::nullopt;
        return std::nullopt;
    }
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (!validEscapes(path)) return std::nullopt;

    std::string_view host = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
        host = authority.substr(at + 1);
    }

    std::string_view name;
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
        name = host.substr(1, close - 1);
    } else {
        name = host;
        if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
            if (!validOptionalPort(host.substr(colon))) return std::nullopt;
            name = host.substr(0, colon);
        }
    }
    if (!validHostChars(name)) return std::nullopt;

    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

std::string FormatError(const util::Error* err) {
    if (err == nullptr) return "";
    std::string text = err->text();
    if (text.empty()) return "";
    if (const auto* req = err->find<client::APIRequestError>()) return formatAPIRequestError(*req);
    if (const auto* resp = err->find<client::APIResponseError>()) return formatAPIResponseError(*resp);
    return "Error: " + text;
}

std::string formatAPIRequestError(const client::APIRequestError& e) {
    // The transport's failure record repeats the URL in front of its reason;
    // the report already shows the URL, so only the reason is kept.
    std::string cause;
    if (const auto* t = e.Err.find<client::TransportError>()) cause = t->Reason.text();
    else cause = e.Err.text();
    std::string action = isLocalAPIURL(e.URL)
        ? "Action: start the local API server, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint."
        : "Action: verify network access and API URL, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint.";
    return fmt::format(
        "Error: could not reach the TrellisFab API.\n"
        "Type: API_UNREACHABLE\n"
        "Request: {} {}\n"
        "Cause: {}\n"
        "Meaning: no HTTP response was received from the API server.\n"
        "{}",
        e.Method, e.URL, cause, action);
}

std::string formatAPIResponseError(const client::APIResponseError& e) {
    return fmt::format(
        "Error: API request returned a non-success response.\n"
        "Type: API_RESPONSE_ERROR\n"
        "Request: {} {}\n"
        "Status: {} {}\n"
        "Response: {}\n"
        "Meaning: the API was reached and returned an application error.",
        e.Method, e.URL, e.StatusCode, statusText(e.StatusCode), compactResponseBody(e.Body));
}

std::string compactResponseBody(std::string_view body) {
    std::string out;
    bool pendingBlank = false;
    for (size_t i = 0; i < body.size();) {
        auto [r, n] = nextRune(body, i);
        if (isSpaceRune(r)) {
            pendingBlank = !out.empty();
        } else {
            if (pendingBlank) out += ' ';
            pendingBlank = false;
            out.append(body.substr(i, n));
        }
        i += n;
    }
    if (out.empty()) return "<empty>";
    if (out.size() <= kMaxResponseBytes) return out;
    out.resize(kMaxResponseBytes);
    return out + "...";
}

bool isLocalAPIURL(std::string_view url) {
    auto host = urlHost(url);
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "::1");
}

std::string statusText(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";

        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";

        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        // 306 is registered as unused and has no phrase.
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";

        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";

        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace cmd
