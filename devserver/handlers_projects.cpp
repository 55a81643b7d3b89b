// Workspaces, projects and their revisions.
#include "compression.h"
#include "handlers.h"

namespace devserver {

void Server::Handlers::workspaces(Server& s, Call& c) { sendJSON(c.res, 200, s.store_->Workspaces(c.user)); }

void Server::Handlers::listProjects(Server& s, Call& c) {
    auto ws = param(c.target.query, "workspace");
    if (ws && ws->empty()) ws.reset();
    auto listing = s.store_->Projects(c.user, ws);
    if (!listing) return sendError(c.res, listing.error());
    c.res.status = 200;
    sendBody(c.req, c.res, *listing, kJSON);
}

void Server::Handlers::createProject(Server& s, Call& c) {
    auto r = body<api::createProjectRequest>(s, c);
    if (!r) return sendError(c.res, r.error());
    answer(c.res, 201, s.store_->CreateProject(c.user, *r));
}

void Server::Handlers::project(Server& s, Call& c) {
    byID(c, "project", 200, [&](int64_t id) { return s.store_->Project(c.user, id); });
}

void Server::Handlers::projectStatus(Server& s, Call& c) {
    byID(c, "project", 200, [&](int64_t id) { return s.store_->ProjectStatus(c.user, id); });
}

void Server::Handlers::listRevisions(Server& s, Call& c) {
    byID(c, "project", 200, [&](int64_t id) { return s.store_->Revisions(c.user, id); });
}

void Server::Handlers::createRevision(Server& s, Call& c) {
    byIDWithBody<api::createRevisionRequest>(
        s, c, "project", 201, [&](int64_t id, const api::createRevisionRequest& r) { return s.store_->CreateRevision(c.user, id, r); });
}

}  // namespace devserver
