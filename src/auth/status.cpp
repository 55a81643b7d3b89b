#include "auth/status.h"

#include "auth/jwt.h"
#include "credentials/credentials.h"
#include "util/display.h"

namespace auth {

util::Status Status(std::ostream& out) {
    auto creds = credentials::Load();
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
    out << "User:    " << util::displayText(payload->Name) << "\n"
        << "User ID: " << util::displayText(payload->Sub) << "\n"
        << "API URL: " << util::displayText(c.APIURL) << "\n"
        << "Expires: " << payload->ExpiresAt() << "\n";
    if (payload->IsExpired()) {
        out << "Status:  expired\n"
            << "Run `tf auth login` to re-authenticate.\n";
    } else {
        out << "Status:  valid\n";
    }
    return {};
}

util::Status Logout(std::ostream& out) {
    if (auto r = credentials::Delete(); !r) return std::unexpected(util::wrap("removing credentials", r.error()));
    out << "Logged out.\n";
    return {};
}

}  // namespace auth
