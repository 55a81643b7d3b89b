// Orders and their issues.
#include "store.h"

#include <algorithm>

#include "store_lookup.h"
#include "util/text.h"

namespace devserver {

// ---------------------------------------------------------------- orders and issues

util::Result<api::ordersResponse> Store::Orders(int64_t user, const std::string& workspace) const {
    std::lock_guard lock(mu_);
    const WorkspaceRecord* ws = lookup::workspace(state_, user, workspace);
    if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", workspace)));
    return api::ordersResponse{ws->Orders};
}

util::Result<api::orderResponse> Store::Order(int64_t user, int64_t id) const {
    std::lock_guard lock(mu_);
    auto o = TF_TRY(lookup::order(state_, user, id));
    return *o.order;
}

util::Result<std::vector<api::issueResponse>> Store::Issues(int64_t user, const std::string& workspace, std::optional<int64_t> order,
                                                            const std::vector<std::string>& statuses) const {
    std::lock_guard lock(mu_);
    const WorkspaceRecord* ws = lookup::workspace(state_, user, workspace);
    if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", workspace)));
    std::vector<api::issueResponse> out;
    for (const auto& i : ws->Issues) {
        if (order && i.OrderID != *order) continue;
        if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), i.Status) == statuses.end()) continue;
        out.push_back(i);
    }
    return out;
}

util::Result<api::issueResponse> Store::CreateIssue(int64_t user, int64_t orderId, const api::createIssueRequest& req) {
    std::lock_guard lock(mu_);
    auto o = TF_TRY(lookup::order(state_, user, orderId));
    WorkspaceRecord* ws = o.ws;
    if (util::trim(req.Title).empty()) return util::fail(invalid("title is required"));
    const UserRecord* author = nullptr;
    for (const auto& u : state_.Users)
        if (u.ID == user) author = &u;
    if (!author) return util::fail(apiError(401, "Unauthorized", "unknown user"));

    std::string t = formatTime(now());
    api::issueResponse issue;
    issue.ID = nextIssue_++;
    issue.ProjectID = o.order->ProjectID;
    issue.OrderID = o.order->ID;
    issue.Title = req.Title;
    issue.Status = "open";
    issue.CreatedBy = {author->ID, author->Email};
    issue.CreatedAt = t;
    issue.UpdatedAt = t;
    ws->Issues.push_back(issue);
    if (req.Comment && !req.Comment->empty()) ws->Comments.push_back({issue.ID, author->ID, *req.Comment, t});
    TF_TRY(save());
    return issue;
}

}  // namespace devserver
