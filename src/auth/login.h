// The browser login: a one-shot loopback server receives the token that
// the platform's login page hands back, and the credentials are stored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "auth/loopback_server.h"
#include "util/error.h"

namespace auth {

inline constexpr std::chrono::nanoseconds kLoginTimeout = std::chrono::seconds(120);

// Shows a URL to the user in a browser; a run uses openBrowser.
using URLOpener = std::function<util::Status(const std::string& url)>;

// Runs the whole login: loopback server, browser (openURL; its failure is
// not reported, the printed URL serves instead), wait (at most timeout from
// the launch of the browser), result page, token check, credentials in
// configDir. Progress lines go to out.
util::Status Login(std::ostream& out, const URLOpener& openURL, const std::string& configDir,
                   const std::string& loginURL, const std::string& apiURL,
                   std::chrono::nanoseconds timeout = kLoginTimeout);

// The most bytes a token may take on standard input (`auth login --with-token`).
inline constexpr size_t kMaxTokenInput = 64 * 1024;

// Reads a token from in (standard input), at most kMaxTokenInput bytes, and
// drops the trailing line break and white space that `echo` or a secrets
// file leaves. Errors: "no token on standard input", "token on standard
// input is longer than %d bytes", "reading standard input failed".
util::Result<std::string> ReadTokenInput(std::istream& in);

// What a login does once it holds a token: checks that it decodes
// ("decoding token: %w"), replaces the credentials file in configDir with
// the token and both endpoints ("saving credentials: %w"), and reports who
// logged in until when on out.
util::Status SaveLogin(std::ostream& out, const std::string& configDir, const std::string& token,
                       const std::string& loginURL, const std::string& apiURL);

// The HTML page the browser shows after the callback.
std::string callbackPage(const std::string& title, const std::string& message, bool failed);

// Starts program (looked up on PATH unless it holds a slash) with url as
// its one argument, without a shell, its standard streams on /dev/null, and
// without waiting for it; fails only when it cannot be started.
util::Status startOpener(const std::string& program, const std::string& url);
// The desktop's opener: startOpener("xdg-open", url).
util::Status openBrowser(const std::string& url);

// The hand-over between the server side and the waiting command: two
// one-slot queues, one for the token and one for an error. Offering a value
// never blocks; a value offered to a full slot is dropped.
class TokenHandover {
public:
    bool offerToken(std::string token);
    bool offerError(util::Error err);

    struct TimedOut {};
    using Outcome = std::variant<std::string, util::Error, TimedOut>;
    // Takes one value from either slot, or TimedOut once timeout has passed.
    Outcome wait(std::chrono::nanoseconds timeout);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::string> token_;
    std::optional<util::Error> error_;
};

// The handler of the callback route: a non-empty first `token` query value
// gets the success page and goes to the token slot; otherwise status 400,
// the failure page, and "callback received without token" to the error slot.
HTTPHandler callbackHandler(TokenHandover& handover);

}  // namespace auth
