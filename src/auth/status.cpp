#include "auth/status.h"

#include "auth/jwt.h"
#include "credentials/credentials.h"
#include "util/display.h"

namespace auth {

namespace {

// Who, where, until when, and whether the token still counts.
void printReport(std::ostream& out, const JWTPayload& payload, const std::string& apiURL, std::string_view expiredHint) {
    // These texts may hold line breaks or escape codes; displayText shows them escaped, so a name
    // cannot add a false row to the report.
    out << "User:    " << util::displayText(payload.Name) << "\n"
        << "User ID: " << util::displayText(payload.Sub) << "\n"
        << "API URL: " << util::displayText(apiURL) << "\n"
        << "Expires: " << payload.ExpiresAt() << "\n";
    if (payload.IsExpired()) {
        out << "Status:  expired\n" << expiredHint;
    } else {
        out << "Status:  valid\n";
    }
}

}  // namespace

util::Status Status(std::ostream& out, const std::string& configDir) {
    auto creds = credentials::Load(configDir);
    if (!creds) return util::failWrapped("reading credentials", creds);
    if (!creds->has_value()) {
        out << "Not logged in.\n"
            << "Run `tf auth login` to authenticate.\n";
        return {};
    }
    const credentials::Credentials& c = **creds;
    auto payload = DecodeJWTPayload(c.Token);
    if (!payload) {
        out << "Stored token is invalid.\n";
        return util::failWrapped("decoding token", payload);
    }
    printReport(out, *payload, c.APIURL, "Run `tf auth login` to re-authenticate.\n");
    return {};
}

util::Status EnvironmentTokenStatus(std::ostream& out, const std::string& token, const std::string& apiURL) {
    out << "Token:   from " << credentials::kTokenVariable << "\n";
    auto payload = DecodeJWTPayload(token);
    if (!payload) return util::failWrapped(fmt::format("decoding token from {}", credentials::kTokenVariable), payload);
    // A new login would not help: the variable wins over the stored token.
    printReport(out, *payload, apiURL, fmt::format("Set {} to a new token.\n", credentials::kTokenVariable));
    return {};
}

util::Status Logout(std::ostream& out, const std::string& configDir) {
    if (auto r = credentials::Delete(configDir); !r) return std::unexpected(util::wrap("removing credentials", r.error()));
    out << "Logged out.\n";
    return {};
}

}  // namespace auth
