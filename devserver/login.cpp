#include "login.h"

#include <cctype>

#include <fmt/format.h>

#include "util/text.h"

namespace devserver {

namespace {

// Passed to fmt::format as an argument and not as part of a format string, so its single braces
// need no doubling.
constexpr std::string_view kStyle = R"(
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#F2F4F8;color:#21334F;font-family:"Inter",system-ui,-apple-system,"Segoe UI",sans-serif}
.card{background:#fff;border-radius:12px;padding:48px;width:100%;max-width:420px;text-align:center;
box-shadow:0 1px 2px rgba(33,51,79,.08),0 8px 24px rgba(33,51,79,.08)}
h1{font-size:20px;font-weight:600;margin:0 0 8px}
p{font-size:14px;color:#68758A;line-height:1.5;margin:0 0 16px}
code{font-size:12px;word-break:break-all;color:#21334F}
button{background:#0099FF;color:#fff;border:0;border-radius:8px;padding:10px 28px;font-size:15px;font-weight:600;cursor:pointer}
button.secondary{background:#fff;color:#21334F;border:1px solid #DEE3EB;margin-left:8px}
.error h1{color:#C75454}
.foot{margin-top:32px;padding-top:24px;border-top:1px solid #DEE3EB;font-size:14px;font-weight:600;color:#909CAD;opacity:.4}
)";

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again.
std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Quotes matter because loginPage puts escaped text inside double-quoted attributes.
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

util::Status checkLoopbackRedirect(std::string_view uri) {
    if (uri.empty()) return util::fail("redirect_uri is missing");
    for (char c : uri)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return util::fail("redirect_uri may hold only printable ASCII characters");
    constexpr std::string_view scheme = "http://";
    if (uri.size() < scheme.size() || util::toLower(uri.substr(0, scheme.size())) != scheme)
        return util::fail("redirect_uri must be an http:// loopback address");
    std::string_view rest = uri.substr(scheme.size());
    size_t end = rest.find_first_of("/?#\\");
    if (end == std::string_view::npos || rest[end] != '/')
        return util::fail("redirect_uri must have a path after host and port");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return util::fail("redirect_uri must not carry user information");
    if (uri.find('#') != std::string_view::npos) return util::fail("redirect_uri must not have a fragment");
    size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return util::fail("redirect_uri must name a port");
    std::string host = util::toLower(authority.substr(0, colon));
    std::string_view port = authority.substr(colon + 1);
    if (host != "localhost" && host != "127.0.0.1") return util::fail("redirect_uri must point at localhost or 127.0.0.1");
    if (port.empty() || port.size() > 5) return util::fail("redirect_uri has an invalid port");
    int value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return util::fail("redirect_uri has an invalid port");
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return util::fail("redirect_uri has an invalid port");
    return {};
}

std::string redirectWithToken(std::string_view uri, std::string_view token) {
    std::string out(uri);
    // A URI ending in /cb gains ?token=, one ending in /cb?state=1 gains &token=. The token goes
    // in as it is, so it must already be fit for a query.
    out += uri.find('?') == std::string_view::npos ? '?' : '&';
    out += "token=";
    out += token;
    return out;
}

// The Deny button's formaction overrides the form's action, so both buttons post the same hidden
// redirect_uri. The placeholders are filled by position: redirectUri is passed twice, for the
// visible text and for the hidden field.
std::string loginPage(std::string_view userName, std::string_view email, std::string_view redirectUri,
                      std::string_view approveAction, std::string_view denyAction) {
    return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TrellisFab CLI — Approve login</title>
<style>{}</style>
</head>
<body>
<div class="card">
<h1>Approve command-line login</h1>
<p>The trellisfab command-line client asks to sign in as <strong>{}</strong> ({}).</p>
<p>The access token will be handed to <code>{}</code></p>
<form method="post" action="{}">
<input type="hidden" name="redirect_uri" value="{}">
<button type="submit" id="approve">Approve</button>
<button type="submit" id="deny" class="secondary" formaction="{}">Deny</button>
</form>
<div class="foot">TrellisFab development platform</div>
</div>
</body>
</html>
)",
                       kStyle, htmlEscape(userName), htmlEscape(email), htmlEscape(redirectUri), htmlEscape(approveAction),
                       htmlEscape(redirectUri), htmlEscape(denyAction));
}

std::string loginErrorPage(std::string_view message) {
    return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TrellisFab CLI — Login refused</title>
<style>{}</style>
</head>
<body>
<div class="card error">
<h1>Login refused</h1>
<p>{}</p>
<div class="foot">TrellisFab development platform</div>
</div>
</body>
</html>
)",
                       kStyle, htmlEscape(message));
}

}  // namespace devserver
