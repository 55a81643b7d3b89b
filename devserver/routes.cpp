// The route table: which method and path reaches which handler, who may call
// it, and the dispatch that follows it. Everything the platform answers is
// listed here.
#include <algorithm>
#include <string_view>

#include "handlers.h"
#include "release.h"

namespace devserver {

namespace {

// Whether the path lies in the API area, where every request needs a token
// (so that unknown API paths do not tell who may call what).
bool inApiArea(const std::vector<std::string>& segs) {
    return (!segs.empty() && segs[0] == "v1") || (segs.size() >= 2 && segs[0] == "platform" && segs[1] == "v1");
}

}  // namespace

// Routes with the same pattern are tried together: the first pattern that
// matches the path decides, and a method that none of its routes takes is
// answered 405 with the methods they do take.
struct Server::Route {
    enum class Access { Public, User };

    std::vector<std::string_view> methods;  // empty: every method
    std::vector<std::string_view> pattern;  // literal segments; "{}" one variable segment; a last "**" one or more
    Access access;
    Handlers::Fn handler;
    std::string_view wrongMethodText = {};  // the 405 message; empty: "method X is not allowed here"

    static const std::vector<Route>& table();

    // Whether segs fit the pattern; vars gets the variable segments.
    bool matches(const std::vector<std::string>& segs, std::vector<std::string>* vars) const {
        bool rest = !pattern.empty() && pattern.back() == "**";
        size_t fixed = rest ? pattern.size() - 1 : pattern.size();
        if (rest ? segs.size() <= fixed : segs.size() != fixed) return false;
        std::vector<std::string> found;
        for (size_t i = 0; i < fixed; ++i) {
            if (pattern[i] == "{}") found.push_back(segs[i]);
            else if (segs[i] != pattern[i]) return false;
        }
        if (vars) *vars = std::move(found);
        return true;
    }

    bool takes(const std::string& method) const {
        return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
    }
};

const std::vector<Server::Route>& Server::Route::table() {
    using H = Handlers;
    constexpr auto Public = Access::Public, User = Access::User;
    static const std::vector<Route> routes = {
        {{"PUT"}, {"storage", "**"}, Public, H::storagePut, "storage objects can only be uploaded (PUT)"},
        {{"GET", "HEAD"}, {"platform", "v1", "auth", "cli"}, Public, H::loginPage, "use GET"},
        {{"POST"}, {"platform", "v1", "auth", "cli", "approve"}, Public, H::loginApprove, "use POST"},
        {{"POST"}, {"platform", "v1", "auth", "cli", "deny"}, Public, H::loginDeny, "use POST"},
        {{"GET", "HEAD"}, {"releases", "latest", "linux", "amd64", "trellisfab"}, Public, H::releaseExecutable, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest", kReleaseEntryName}, Public, H::releaseExecutable, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest", "SHA256SUMS"}, Public, H::releaseSums, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest", "**"}, Public, H::releaseMissing, "use GET"},
        {{"GET", "HEAD"}, {"releases", "latest"}, Public, H::releaseMissing, "use GET"},
        {{}, {""}, Public, H::index},

        {{"GET"}, {"v1", "workspaces"}, User, H::workspaces},
        {{"GET"}, {"v1", "projects"}, User, H::listProjects},
        {{"POST"}, {"v1", "projects"}, User, H::createProject},
        {{"POST"}, {"v1", "projects", "upload-urls"}, User, H::uploadUrls},
        {{"GET"}, {"v1", "projects", "{}"}, User, H::project},
        {{"GET"}, {"v1", "projects", "{}", "status"}, User, H::projectStatus},
        {{"GET"}, {"v1", "projects", "{}", "bom"}, User, H::projectBom},
        {{"GET"}, {"v1", "projects", "{}", "revisions"}, User, H::listRevisions},
        {{"POST"}, {"v1", "projects", "{}", "revisions"}, User, H::createRevision},
        {{"PUT"}, {"v1", "bom", "{}", "part"}, User, H::setBomPart},
        {{"PUT"}, {"v1", "bom", "{}", "placements", "{}", "dnp"}, User, H::setPlacementDnp},
        {{"GET"}, {"v1", "parts"}, User, H::searchParts},
        {{"GET"}, {"platform", "v1", "orders"}, User, H::listOrders},
        {{"GET"}, {"platform", "v1", "orders", "{}"}, User, H::order},
        {{"GET"}, {"v1", "issues"}, User, H::listIssues},
        {{"POST"}, {"v1", "orders", "{}", "issues"}, User, H::createIssue},
    };
    return routes;
}

void Server::route(Call& call) {
    const auto& t = call.target;
    const auto& table = Route::table();
    auto first = std::find_if(table.begin(), table.end(), [&](const Route& r) { return r.matches(t.segments, nullptr); });

    if (first == table.end() ? inApiArea(t.segments) : first->access == Route::Access::User) {
        auto user = authenticate(call.req);
        if (!user) return sendError(call.res, user.error());
        call.user = user->ID;
    }
    if (first == table.end()) return sendError(call.res, 404, "NotFound", fmt::format("no such path {:?}", t.path));

    std::string allowed;
    for (auto it = first; it != table.end(); ++it) {
        if (it->pattern != first->pattern) continue;
        if (it->takes(call.req.method)) {
            it->matches(t.segments, &call.vars);
            return it->handler(*this, call);
        }
        for (auto m : it->methods) allowed += (allowed.empty() ? "" : ", ") + std::string(m);
    }
    call.res.set_header("Allow", allowed);
    std::string message = first->wrongMethodText.empty() ? fmt::format("method {} is not allowed here", call.req.method)
                                                         : std::string(first->wrongMethodText);
    sendError(call.res, 405, "MethodNotAllowed", message);
}

void Server::Handlers::index(Server& s, Call& c) {
    c.res.set_content(fmt::format("trellisfab development platform\nAPI base URL: {}\n", s.baseURL()), "text/plain; charset=utf-8");
}

}  // namespace devserver
