// URLs: parsing, escaping of path segments and query values, percent-decoding
// of what a peer sent, and the reason phrases of HTTP status codes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

// The scheme of a URL as written before the first ":" (a letter, then
// letters, digits, "+", "-" or "."), or "" when the text does not start
// with one.
std::string_view schemeOf(std::string_view url);

// The parts of an absolute URL or of a relative reference, undecoded.
struct URL {
    std::string scheme;         // as written; "" for a relative reference
    bool hasAuthority = false;  // "//" followed the scheme
    std::string userinfo;       // before "@" in the authority
    std::string host;           // without the brackets of an IPv6 literal and without the port
    std::string port;           // the digits after ":", possibly none
    std::string path;           // everything up to "?" (for a URL without authority, all of it)
    std::string rawQuery;       // after "?"
    std::string fragment;       // after "#"
};

// Splits text into its parts; nothing when it is malformed: a control
// character, a "%" that does not start two hexadecimal digits (outside the
// query), a colon where the scheme should be, a first path segment with a
// colon in a relative reference, a character outside the allowed sets in
// the user information or the host, a port that is not all digits, an
// unclosed IPv6 bracket.
std::optional<URL> parseURL(std::string_view text);

// The authority of a URL as written, between "://" and its path, query or
// fragment (user information and port included); "" when it has none. Read
// leniently: nothing in it is checked.
std::string_view authorityOf(std::string_view url);

// The URL as it may be shown: a password in its user information replaced
// by "***" ("https://u:p@host/x" gives "https://u:***@host/x"); the rest as
// written.
std::string withoutPassword(std::string_view url);

// A signed URL as it may be shown: without its password, and its query (the
// signature) replaced by "?…".
std::string withoutQuery(std::string_view url);

// Percent-decoding; with plusAsSpace (query form encoding) "+" becomes a
// blank. Nothing when a "%" does not start two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace);

// One path segment: ASCII letters and digits and - . _ ~ $ & + : = @ stay,
// every other byte becomes "%" and two upper-case hexadecimal digits
// (a blank %20, a slash %2F).
std::string escapePathSegment(std::string_view segment);

// Named parameters, each with its values in the order they were added.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// A query string in form encoding: one name=value pair per value, names in
// ascending byte order, a name without values left out, pairs joined with
// "&". Names and values keep ASCII letters and digits and - . _ ~; a blank
// becomes "+", every other byte "%" and two upper-case hexadecimal digits.
std::string formEncode(const QueryValues& params);

// A query string decoded: pairs separated by "&", name and value
// percent-decoded with "+" as a blank; pairs with a bad escape or a ";" are
// skipped. Pairs in order of appearance.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);
// The first value of name in the query, or nothing.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view name);

// The registered reason phrase of an HTTP status code ("Not Found" for 404),
// "" when none is registered.
std::string statusText(int code);

}  // namespace util
