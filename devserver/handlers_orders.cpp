// Orders and the issues raised on them.
#include "handlers.h"

namespace devserver {

void Server::Handlers::listOrders(Server& s, Call& c) {
    auto ws = param(c.target.query, "workspace");
    if (!ws || ws->empty()) return sendError(c.res, badRequest("workspace is required"));
    answer(c.res, 200, s.store_->Orders(c.user, *ws));
}

void Server::Handlers::order(Server& s, Call& c) {
    byID(c, "order", 200, [&](int64_t id) { return s.store_->Order(c.user, id); });
}

void Server::Handlers::listIssues(Server& s, Call& c) {
    auto ws = param(c.target.query, "workspace");
    if (!ws || ws->empty()) return sendError(c.res, badRequest("workspace is required"));
    std::optional<int64_t> order;
    if (auto o = param(c.target.query, "order"); o && !o->empty()) {
        order = parseID(*o);
        if (!order) return sendError(c.res, badRequest(fmt::format("invalid order id {:?}", *o)));
    }
    answer(c.res, 200, s.store_->Issues(c.user, *ws, order, params(c.target.query, "status")));
}

void Server::Handlers::createIssue(Server& s, Call& c) {
    byIDWithBody<api::createIssueRequest>(
        s, c, "order", 201, [&](int64_t id, const api::createIssueRequest& r) { return s.store_->CreateIssue(c.user, id, r); });
}

}  // namespace devserver
