// The handlers of the development platform, one file per resource
// (handlers_<resource>.cpp), and what a request carries through them. The
// route table in routes.cpp is the one place that says which method and path
// reaches which handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "request.h"

namespace devserver {

// One request on its way through a handler.
struct Server::Call {
    const httplib::Request& req;
    httplib::Response& res;
    const httplib::ContentReader* reader;
    const Target& target;
    std::vector<std::string> vars = {};  // the variable segments of the route's pattern, in order
    int64_t user = 0;                    // the caller, on routes that need a token
    bool bodyRead = false;               // the handler read the body through the reader
    bool bodyCut = false;                // and reading stopped before its end
};

struct Server::Handlers {
    using Fn = void (*)(Server&, Call&);

    // Storage, the login page, the releases and the index need no token.
    static void storagePut(Server& s, Call& c);
    // Whether the storage URL's signature, expiry and content type hold;
    // false when the request was answered (refused).
    static bool checkStorage(Server& s, Call& c);
    static void loginPage(Server& s, Call& c);
    static void loginApprove(Server& s, Call& c);
    static void loginDeny(Server& s, Call& c);
    // The redirect URI a login form posted, or nullopt when the request was
    // answered (refused).
    static std::optional<std::string> postedRedirect(Server& s, Call& c);
    static void releaseExecutable(Server& s, Call& c);
    static void releaseSums(Server& s, Call& c);
    static void releaseMissing(Server& s, Call& c);
    static void index(Server& s, Call& c);

    static void workspaces(Server& s, Call& c);
    static void listProjects(Server& s, Call& c);
    static void createProject(Server& s, Call& c);
    static void uploadUrls(Server& s, Call& c);
    static void project(Server& s, Call& c);
    static void projectStatus(Server& s, Call& c);
    static void listRevisions(Server& s, Call& c);
    static void createRevision(Server& s, Call& c);
    static void projectBom(Server& s, Call& c);
    static void setBomPart(Server& s, Call& c);
    static void setPlacementDnp(Server& s, Call& c);
    static void searchParts(Server& s, Call& c);
    static void listOrders(Server& s, Call& c);
    static void order(Server& s, Call& c);
    static void listIssues(Server& s, Call& c);
    static void createIssue(Server& s, Call& c);

    // The request body decoded as T (400 when it does not decode).
    template <class T>
    static util::Result<T> body(Server& s, Call& c) {
        return decodeBody<T>(s.readBody(c, s.config_.maxJsonBytes));
    }
    // Answers with status and what f gives for the id in the path's first
    // variable segment (400 when it is not one).
    template <class F>
    static void byID(Call& c, const char* what, int status, F&& f) {
        auto id = pathID(c.vars[0], what);
        if (!id) return sendError(c.res, id.error());
        answer(c.res, status, f(*id));
    }
    // Likewise with the request body decoded as T.
    template <class T, class F>
    static void byIDWithBody(Server& s, Call& c, const char* what, int status, F&& f) {
        auto id = pathID(c.vars[0], what);
        if (!id) return sendError(c.res, id.error());
        auto r = body<T>(s, c);
        if (!r) return sendError(c.res, r.error());
        answer(c.res, status, f(*id, *r));
    }
};

}  // namespace devserver
