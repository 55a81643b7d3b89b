#include "util/url.h"

#include "util/text.h"

namespace util {

namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale and a byte >= 0x80
// is never a letter.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Valid digits give 0 to 15 ('b' is 1 + 10 = 11), which leaves -1 free to mark a refusal; callers
// test for < 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every "%" must start a two-digit hex escape.
bool validEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        // The length test comes first so that the two reads after it stay inside s: for "%4", i +
        // 2 is 2 and the size is 2, so it is refused unread.
        if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
        // Skips the two digits; the loop's own ++i then steps past the second one.
        i += 2;
    }
    return true;
}

// ":" followed by digits only, or nothing at all.
bool validOptionalPort(std::string_view p) {
    if (p.empty()) return true;
    if (p[0] != ':') return false;
    // A lone ":" passes, because nothing is left for the loop to refuse.
    for (char c : p.substr(1))
        if (!isDigit(c)) return false;
    return true;
}

// "@" is in the allowed set because parseURL splits at the last "@", so earlier ones end up in
// here.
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
        // The cast matters where char is signed: byte 0xC3 would be negative there and fail the >=
        // 0x80 test.
        if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) continue;
        if (c == '%') continue;  // checked with the escapes
        if (std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) == std::string_view::npos) return false;
    }
    return validEscapes(s);
}

// Shared by formEscape and escapePathSegment, so a character added here stops being escaped in
// both.
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Takes an unsigned char so that c >> 4 is 0 to 15; a negative value would index outside kHex.
// 0xC3 gives 12 and 3, hence "%C3".
void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string formEscape(std::string_view s) {
    std::string out;
    // Only a starting size: an escaped byte takes three characters, and the string grows when
    // needed.
    out.reserve(s.size());
    for (char c : s) {
        if (isUnreserved(c)) out += c;
        else if (c == ' ') out += '+';
        else appendEscaped(out, static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace

// Stops at the first character that settles the question. "localhost" runs out without a colon and
// has no scheme, while "localhost:80" yields "localhost". The result is a view into url and must
// not outlive its text.
std::string_view schemeOf(std::string_view url) {
    for (size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        if (isAlpha(c)) continue;
        if (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.')) continue;
        if (c == ':' && i > 0) return url.substr(0, i);
        return {};
    }
    return {};
}

std::optional<URL> parseURL(std::string_view text) {
    // Runs over the whole text before any splitting, so control characters are refused in the
    // query and fragment too.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;

    URL u;
    std::string_view rest = text;
    // The fragment goes first because "?", "/" and "@" after "#" belong to it: "a#b?c" has
    // fragment "b?c" and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        u.fragment = rest.substr(hash + 1);
        if (!validEscapes(u.fragment)) return std::nullopt;
        rest = rest.substr(0, hash);
    }

    u.scheme = schemeOf(rest);
    // The extra 1 drops the colon that schemeOf leaves out of its result.
    if (!u.scheme.empty()) rest.remove_prefix(u.scheme.size() + 1);
    else if (rest.starts_with(':')) return std::nullopt;  // missing scheme

    if (auto q = rest.find('?'); q != std::string_view::npos) {
        u.rawQuery = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    // Without "//" there is no authority and all that remains is the path: "mailto:x" gives path
    // "x".
    if (!rest.starts_with("//")) {
        // A relative reference must not have a colon in its first segment
        // (it would read as a scheme).
        if (u.scheme.empty() && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
            return std::nullopt;
        if (!validEscapes(rest)) return std::nullopt;
        u.path = rest;
        return u;
    }
    u.hasAuthority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    // With no slash, slash is npos and substr takes everything, leaving the path empty. Otherwise
    // the path keeps its leading slash.
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) u.path = rest.substr(slash);
    if (!validEscapes(u.path)) return std::nullopt;

    std::string_view host = authority;
    // The last "@" divides: "a@b@h" has user information "a@b" and host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        u.userinfo = authority.substr(0, at);
        if (!validUserinfo(u.userinfo)) return std::nullopt;
        host = authority.substr(at + 1);
    }

    std::string_view name, port;
    // An IPv6 literal has colons of its own, so the port is looked for only after "]". In
    // "[::1]:8080" close is 4, name is "::1" and port is ":8080".
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        port = host.substr(close + 1);
        name = host.substr(1, close - 1);
    } else {
        name = host;
        if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
            // The port keeps its colon until validOptionalPort has seen it. That is also how
            // "[::1]x" fails: its port is "x", without a colon.
            port = host.substr(colon);
            name = host.substr(0, colon);
        }
    }
    if (!validOptionalPort(port) || !validHostChars(name)) return std::nullopt;
    u.host = name;
    // "localhost:" and "localhost" both end with an empty port.
    if (!port.empty()) u.port = port.substr(1);
    return u;
}

// Checks and converts in one pass; a single bad escape discards the whole result. Only a literal
// "+" can become a blank, since "%2B" is handled by the first branch and stays "+".
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, the slash.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Expects raw text: "%" is escaped as well, so passing "%20" yields "%2520". Escaping "/" keeps
// the value from becoming two segments.
std::string escapePathSegment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (char c : segment) {
        bool keep = isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
        if (keep) out += c;
        else appendEscaped(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string formEncode(const QueryValues& params) {
    std::string out;
    for (const auto& [name, values] : params) {
        const std::string key = formEscape(name);
        for (const auto& v : values) {
            // Testing out is enough to place the separator, because each pair written adds at
            // least "=".
            if (!out.empty()) out += '&';
            out += key;
            out += '=';
            out += formEscape(v);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view pair : split(rawQuery, '&')) {
        // Empty pairs come from input such as "&&" or a trailing "&".
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::string_view name = pair, value;
        // Only the first "=" separates, so "token=a=b" has value "a=b". Without one the value
        // stays empty, the same as for "token=".
        if (size_t eq = pair.find('='); eq != std::string_view::npos) {
            name = pair.substr(0, eq);
            value = pair.substr(eq + 1);
        }
        // Decoding comes after both splits, so an escaped "%26" or "%3D" remains part of its name
        // or value.
        auto n = percentDecode(name, true);
        auto v = percentDecode(value, true);
        if (!n || !v) continue;
        out.emplace_back(std::move(*n), std::move(*v));
    }
    return out;
}

// Compares decoded names, so "tok%65n=v" answers for "token". Pairs that parseQuery skipped do not
// count, and a later valid one is returned. An empty value differs from nothing, which means the
// name is absent.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view name) {
    for (auto& [n, v] : parseQuery(rawQuery)) {
        if (n == name) return v;
    }
    return std::nullopt;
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
        // Gaps such as 306, and zero or negative codes, end here; the empty string tells the
        // caller that there is no phrase.
        default: return "";
    }
}

std::string_view authorityOf(std::string_view url) {
    const size_t slashes = url.find("://");
    if (slashes == std::string_view::npos) return {};
    std::string_view authority = url.substr(slashes + 3);
    return authority.substr(0, authority.find_first_of("/?#"));
}

std::string withoutPassword(std::string_view url) {
    const std::string_view authority = authorityOf(url);
    if (authority.empty()) return std::string(url);
    const size_t start = static_cast<size_t>(authority.data() - url.data());
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start + colon + 1));
    out += "***";
    out += url.substr(start + at);
    return out;
}

std::string withoutQuery(std::string_view url) {
    std::string out = withoutPassword(url);
    const size_t cut = out.find('?');
    if (cut == std::string::npos) return out;
    out.resize(cut);
    return out + "?\u2026";
}

}  // namespace util
