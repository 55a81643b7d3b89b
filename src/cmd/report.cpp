// The error report: a six-line structured report for the two API errors,
// "Error: " + text for everything else, with control characters made
// visible in both.
#include "cmd/report.h"

#include <string>

#include <fmt/format.h>

#include "client/errors.h"
#include "util/display.h"
#include "util/text.h"
#include "util/url.h"

namespace cmd {

std::string FormatError(const util::Error* err) {
    if (err == nullptr) return "";
    std::string text = err->text();
    if (text.empty()) return "";
    if (const auto* req = err->find<client::APIRequestError>()) return formatAPIRequestError(*req);
    if (const auto* resp = err->find<client::APIResponseError>()) return formatAPIResponseError(*resp);
    // Messages carry file names, checksum lists, server texts and jq output
    // wherever they were built; escaping them here, the one place every
    // message passes, keeps a new message from reaching the terminal raw.
    // The line feeds and tabs are the message's own layout (the checksum
    // report, the command suggestions).
    return "Error: " + util::displayLines(text);
}

std::string formatAPIRequestError(const client::APIRequestError& e) {
    // The transport's failure record repeats the URL in front of its reason;
    // the report already shows the URL, so only the reason is kept.
    std::string cause;
    const auto* t = e.Err.find<client::TransportError>();
    if (t != nullptr) cause = t->Reason.text();
    else cause = e.Err.text();
    // A proxy that could not be reached says nothing about the API behind it.
    std::string action = t != nullptr && !t->Proxy.empty()
        ? "Action: check the proxy that http_proxy, https_proxy or all_proxy names, or list the API's host in no_proxy."
        : isLocalAPIURL(e.URL)
        ? "Action: start the local API server, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint."
        : "Action: verify network access and API URL, or set --api-url (or TRELLISFAB_API_URL) to a reachable endpoint.";
    return fmt::format(
        "Error: could not reach the TrellisFab API.\n"
        "Type: API_UNREACHABLE\n"
        "Request: {} {}\n"
        "Cause: {}\n"
        "Meaning: no HTTP response was received from the API server.\n"
        "{}",
        e.Method, util::displayText(util::withoutPassword(e.URL)), util::displayText(cause), action);
}

std::string formatAPIResponseError(const client::APIResponseError& e) {
    return fmt::format(
        "Error: API request returned a non-success response.\n"
        "Type: API_RESPONSE_ERROR\n"
        "Request: {} {}\n"
        "Status: {} {}\n"
        "Response: {}\n"
        "Meaning: the API was reached and returned an application error.",
        e.Method, util::displayText(util::withoutPassword(e.URL)), e.StatusCode, statusText(e.StatusCode),
        util::displayText(compactResponseBody(e.Body)));
}

std::string compactResponseBody(std::string_view body) { return util::compactText(body, util::kShownBodyBytes); }

bool isLocalAPIURL(std::string_view url) {
    auto u = util::parseURL(url);
    // Without an authority there is no host to compare: a bare "localhost" is false.
    if (!u || !u->hasAuthority) return false;
    // Host names ignore case, hence the lowering; the match is on the whole text, so
    // "localhost.example.com" and the long form of ::1 count as remote.
    const std::string host = util::toLower(u->host);
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace cmd
