// The browser login: the page that asks the user, and its Approve and Deny
// buttons, which send the browser back to the client's loopback redirect.
#include "handlers.h"
#include "login.h"

namespace devserver {

namespace {

constexpr const char* kApprovePath = "/platform/v1/auth/cli/approve";
constexpr const char* kDenyPath = "/platform/v1/auth/cli/deny";

}  // namespace

void Server::Handlers::loginPage(Server& s, Call& c) {
    auto& res = c.res;
    std::string uri = param(c.target.query, "redirect_uri").value_or("");
    if (auto st = checkLoopbackRedirect(uri); !st) {
        res.status = 400;
        res.set_content(loginErrorPage(st.error().text()), "text/html; charset=utf-8");
        return;
    }
    UserRecord user = s.store_->DefaultUser();
    if (s.config_.autoApprove) {
        res.status = 302;
        res.set_header("Location", redirectWithToken(uri, s.IssueToken(user)));
        res.set_header("Cache-Control", "no-store");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(devserver::loginPage(user.Name, user.Email, uri, kApprovePath, kDenyPath), "text/html; charset=utf-8");
}

std::optional<std::string> Server::Handlers::postedRedirect(Server& s, Call& c) {
    auto body = s.readBody(c, s.config_.maxJsonBytes);
    if (!body) {
        sendError(c.res, body.error());
        return std::nullopt;
    }
    auto form = parseForm(*body);
    std::string uri = form ? param(*form, "redirect_uri").value_or("") : "";
    if (auto st = checkLoopbackRedirect(uri); !st) {
        c.res.status = 400;
        c.res.set_content(loginErrorPage(st.error().text()), "text/html; charset=utf-8");
        return std::nullopt;
    }
    return uri;
}

void Server::Handlers::loginApprove(Server& s, Call& c) {
    auto uri = postedRedirect(s, c);
    if (!uri) return;
    c.res.status = 302;
    c.res.set_header("Location", redirectWithToken(*uri, s.IssueToken(s.store_->DefaultUser())));
    c.res.set_header("Cache-Control", "no-store");
}

// Back to the client without a token: it ends its login with a failure at
// once instead of waiting for its time-out.
void Server::Handlers::loginDeny(Server& s, Call& c) {
    auto uri = postedRedirect(s, c);
    if (!uri) return;
    c.res.status = 302;
    c.res.set_header("Location", *uri);
    c.res.set_header("Cache-Control", "no-store");
}

}  // namespace devserver
