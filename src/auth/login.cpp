#include "auth/login.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/jwt.h"
#include "credentials/credentials.h"
#include "util/text.h"
#include "util/url.h"
#include "util/display.h"
#include "util/os_error.h"

extern char** environ;

namespace auth {

namespace {

constexpr const char* kSuccessColour = "#0099FF";
constexpr const char* kFailureColour = "#C75454";

// A circle that opens into a check mark.
constexpr const char* kSuccessIcon =
    "<path d=\"M22 11.08V12a10 10 0 1 1-5.93-9.14\"/>"
    "<polyline points=\"22 4 12 14.01 9 11.01\"/>";
// A full circle with a diagonal cross.
constexpr const char* kFailureIcon =
    "<circle cx=\"12\" cy=\"12\" r=\"10\"/>"
    "<line x1=\"15\" y1=\"9\" x2=\"9\" y2=\"15\"/>"
    "<line x1=\"9\" y1=\"9\" x2=\"15\" y2=\"15\"/>";

// Filled with: title, variant colour, icon, title, message.
constexpr const char* kPageTemplate = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TrellisFab CLI — {}</title>
<style>
  * {{ box-sizing: border-box; }}
  body {{
    margin: 0;
    padding: 16px;
    min-height: 100vh;
    display: flex;
    align-items: center;
    justify-content: center;
    background: #F2F4F8;
    color: #21334F;
    font-family: "Inter", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }}
  .card {{
    background: #FFFFFF;
    border-radius: 12px;
    box-shadow: 0 1px 3px rgba(33, 51, 79, 0.08), 0 8px 24px rgba(33, 51, 79, 0.08);
    padding: 48px;
    text-align: center;
    width: 100%;
    max-width: 420px;
  }}
  .icon {{ display: block; margin: 0 auto 20px; }}
  h1 {{ margin: 0 0 8px; font-size: 20px; font-weight: 600; color: {}; }}
  p {{ margin: 0; font-size: 14px; color: #68758A; line-height: 1.5; }}
  .footer {{ margin-top: 32px; padding-top: 24px; border-top: 1px solid #DEE3EB; }}
  .logo {{ font-size: 14px; font-weight: 600; color: #909CAD; opacity: 0.4; }}
</style>
</head>
<body>
  <main class="card">
    {}
    <h1>{}</h1>
    <p>{}</p>
    <div class="footer"><span class="logo">TrellisFab</span></div>
  </main>
</body>
</html>
)";

// The shapes use a 24 by 24 grid shown at 48 by 48, so the stroke width of 2 appears 4 pixels
// wide.
std::string iconSVG(const char* colour, const char* shapes) {
    return fmt::format(
        "<svg class=\"icon\" xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 24 24\" "
        "fill=\"none\" stroke=\"{}\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
        "aria-hidden=\"true\">{}</svg>",
        colour, shapes);
}

}  // namespace

std::string callbackPage(const std::string& title, const std::string& message, bool failed) {
    const char* colour = failed ? kFailureColour : kSuccessColour;
    // fmt::runtime puts off the check of the template to run time, so the arguments must follow
    // the order of its placeholders. Literal CSS braces are doubled there; single ones would be
    // read as placeholders.
    return fmt::format(fmt::runtime(kPageTemplate), title, colour, iconSVG(colour, failed ? kFailureIcon : kSuccessIcon),
                       title, message);
}

util::Status startOpener(const std::string& program, const std::string& url) {
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
        return util::fail(util::errorf("starting {}: {}", program, util::osErrorText(rc)));
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return util::fail(util::errorf("starting {}: {}", program, util::osErrorText(rc)));
    }
    // The opener's own output must not mix with ours.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string name = program;
    std::string arg = url;
    char* argv[] = {name.data(), arg.data(), nullptr};
    // The browser and whatever it starts have no business with the token.
    std::vector<char*> envp;
    const std::string tokenPrefix = std::string(credentials::kTokenVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with(tokenPrefix)) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return util::fail(util::errorf("starting {}: {}", program, util::osErrorText(rc)));

    // Reap the opener whenever it ends, without waiting for it here.
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return {};
}

util::Status openBrowser(const std::string& url) { return startOpener("xdg-open", url); }

bool TokenHandover::offerToken(std::string token) {
    {
        std::lock_guard lock(mu_);
        if (token_) return false;
        token_ = std::move(token);
    }
    cv_.notify_all();
    return true;
}

bool TokenHandover::offerError(util::Error err) {
    {
        std::lock_guard lock(mu_);
        if (error_) return false;
        error_ = std::move(err);
    }
    cv_.notify_all();
    return true;
}

TokenHandover::Outcome TokenHandover::wait(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return token_.has_value() || error_.has_value(); })) return TimedOut{};
    if (token_) {
        std::string t = std::move(*token_);
        token_.reset();
        return t;
    }
    util::Error e = std::move(*error_);
    error_.reset();
    return e;
}

HTTPHandler callbackHandler(TokenHandover& handover) {
    return [&handover](const HTTPRequest& req, HTTPResponse& resp) {
        std::string token = util::firstQueryValue(req.rawQuery, "token").value_or("");
        resp.setHeader("Content-Type", "text/html");
        if (!token.empty()) {
            resp.body = callbackPage("Login successful", "You can close this tab and return to the terminal.", false);
            handover.offerToken(std::move(token));
            return;
        }
        resp.status = 400;
        resp.body = callbackPage("Login failed", "No token was received. Please try again from the terminal.", true);
        handover.offerError(util::makeError("callback received without token"));
    };
}

util::Status Login(std::ostream& out, const URLOpener& openURL, const std::string& configDir,
                   const std::string& loginURL, const std::string& apiURL, std::chrono::nanoseconds timeout) {
    // Declared before the server: the server's threads use it until the
    // server has shut down.
    TokenHandover handover;

    auto server = LoopbackServer::Listen();
    if (!server) return util::failWrapped("starting local server", server);
    LoopbackServer& srv = **server;
    const int port = srv.Port();

    srv.Handle("/cb", callbackHandler(handover));
    if (auto st = srv.Start([&handover](util::Error e) { handover.offerError(std::move(e)); }); !st)
        return util::failWrapped("starting local server", st);

    const std::string redirectURI = fmt::format("http://localhost:{}/cb", port);
    const std::string loginPage = fmt::format("{}/platform/v1/auth/cli?redirect_uri={}", loginURL, redirectURI);

    out << "Opening browser for login...\n"
        << "If the browser doesn't open, visit:\n  " << util::displayText(loginPage) << "\n\n";
    out.flush();

    // No opener is no failure: the user can follow the URL printed above.
    (void)openURL(loginPage);

    auto outcome = handover.wait(timeout);
    srv.Shutdown();

    if (std::holds_alternative<TokenHandover::TimedOut>(outcome))
        return util::fail(util::errorf("login timed out after {}", util::formatDuration(timeout)));
    if (auto* err = std::get_if<util::Error>(&outcome)) return util::fail(*err);

    return SaveLogin(out, configDir, std::get<std::string>(outcome), loginURL, apiURL);
}

util::Status SaveLogin(std::ostream& out, const std::string& configDir, const std::string& token,
                       const std::string& loginURL, const std::string& apiURL) {
    auto payload = DecodeJWTPayload(token);
    if (!payload) return util::failWrapped("decoding token", payload);

    credentials::Credentials c;
    c.Version = 1;
    c.Token = token;
    c.APIURL = apiURL;
    c.LoginURL = loginURL;
    c.Workspace = "";
    if (auto st = credentials::Save(configDir, c); !st) return util::failWrapped("saving credentials", st);

    out << "Logged in as " << util::displayText(payload->Name) << " (user ID: " << util::displayText(payload->Sub) << ")\n"
        << "Token expires: " << payload->ExpiresAt() << "\n";
    out.flush();
    return {};
}

util::Result<std::string> ReadTokenInput(std::istream& in) {
    // One byte more than allowed tells an over-long input from one that
    // just fits.
    std::string token(kMaxTokenInput + 1, '\0');
    // A short input sets eofbit and failbit, which is the usual case here; only badbit counts as a
    // read error.
    in.read(token.data(), static_cast<std::streamsize>(token.size()));
    if (in.bad()) return util::fail("reading standard input failed");
    token.resize(static_cast<size_t>(in.gcount()));
    // The limit applies before trimming: 65536 bytes pass, while 65536 bytes plus a line break are
    // refused.
    if (token.size() > kMaxTokenInput)
        return util::fail(util::errorf("token on standard input is longer than {} bytes", kMaxTokenInput));
    token.resize(util::trimRight(token, " \t\r\n").size());
    if (token.empty()) return util::fail("no token on standard input");
    return token;
}

}  // namespace auth
