// The platform's state: users, workspaces, projects, revisions with their
// imports, BOMs, orders and issues. Seeded from a fixture, kept in memory,
// and with a data folder saved to one JSON file after every change.
// Every operation takes the id of the calling user and sees only the
// workspaces that user belongs to. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/bom.h"
#include "api/order.h"
#include "api/project.h"
#include "api/workspace.h"
#include "catalogue.h"
#include "state.h"
#include "storage.h"
#include "util/error.h"

namespace devserver {

class Body;

// A refusal the API answers with an HTTP status and the error body
// {"error": message, "code": code}.
class ApiError : public util::ErrorNode {
public:
    ApiError(int status, std::string code, std::string message)
        : status_(status), code_(std::move(code)), message_(std::move(message)) {}
    std::string text() const override { return message_; }
    int status() const { return status_; }
    const std::string& code() const { return code_; }

private:
    int status_;
    std::string code_;
    std::string message_;
};

util::Error apiError(int status, std::string code, std::string message);
inline util::Error notFound(std::string message) { return apiError(404, "NotFound", std::move(message)); }
inline util::Error badRequest(std::string message) { return apiError(400, "BadRequest", std::move(message)); }
inline util::Error invalid(std::string message) { return apiError(422, "ValidationError", std::move(message)); }

// "2025-06-01T14:30:00Z" for milliseconds since 1970.
std::string formatTime(int64_t ms);

struct StoreOptions {
    std::string seedPath;  // read when the data folder holds no saved state; empty: seedText
    std::string_view seedText;  // the seed itself, when there is no seedPath
    std::string dataDir;   // empty: nothing is saved
    int64_t importDelayMs = 3000;
    std::function<int64_t()> clock;  // milliseconds since 1970; system clock when empty
};

// The operations are defined by resource (store_projects.cpp, store_bom.cpp,
// store_orders.cpp; opening, saving, users and workspaces in store.cpp), with
// the look-ups they share in store_lookup.h.
class Store {
public:
    static util::Result<std::unique_ptr<Store>> Open(StoreOptions options, ObjectStore& objects, const Catalogue& catalogue);

    std::optional<UserRecord> User(int64_t id) const;
    UserRecord DefaultUser() const;

    api::workspacesResponse Workspaces(int64_t user) const;
    // 404 unless the workspace exists and the user belongs to it.
    util::Status RequireWorkspace(int64_t user, const std::string& slug) const;

    // All projects of the user's workspaces when workspace is nullopt, in id
    // order. The answer is encoded once (a workspace can hold 100,000
    // projects) and kept until the state next changes.
    util::Result<std::shared_ptr<const Body>> Projects(int64_t user, const std::optional<std::string>& workspace) const;
    util::Result<api::projectResponse> Project(int64_t user, int64_t id) const;
    // The import status of the project's latest revision.
    util::Result<api::projectStatusResponse> ProjectStatus(int64_t user, int64_t id) const;
    util::Result<api::createProjectResponse> CreateProject(int64_t user, const api::createProjectRequest& req);
    util::Result<api::createProjectResponse> CreateRevision(int64_t user, int64_t projectId, const api::createRevisionRequest& req);
    util::Result<api::revisionsResponse> Revisions(int64_t user, int64_t projectId) const;

    // The BOM of the latest revision whose import has completed.
    util::Result<api::bomResponse> Bom(int64_t user, int64_t projectId) const;
    util::Result<api::setBomPartResponse> SetBomPart(int64_t user, int64_t lineId, int64_t partId);
    util::Result<api::setPlacementDnpResponse> SetPlacementDnp(int64_t user, int64_t lineId, const std::string& ref, bool dnp);

    util::Result<api::ordersResponse> Orders(int64_t user, const std::string& workspace) const;
    util::Result<api::orderResponse> Order(int64_t user, int64_t id) const;
    util::Result<std::vector<api::issueResponse>> Issues(int64_t user, const std::string& workspace, std::optional<int64_t> order,
                                                         const std::vector<std::string>& statuses) const;
    util::Result<api::issueResponse> CreateIssue(int64_t user, int64_t orderId, const api::createIssueRequest& req);

    // A copy of the whole state (tests, diagnostics).
    StateRecord Snapshot() const;

private:
    Store(StoreOptions options, ObjectStore& objects, const Catalogue& catalogue)
        : options_(std::move(options)), objects_(objects), catalogue_(catalogue) {}

    int64_t now() const;
    util::Status prepare();  // checks and completes a freshly loaded state
    // Every change of the state ends here (even when the data folder cannot
    // be written, the state in memory has changed): kept answers are dropped.
    util::Status save() const;
    void resolveLine(BomLineRecord& line) const;

    bool ready(const RevisionRecord& r) const { return now() >= r.ReadyAtMs; }
    // With viewsOfState, the texts are views of p's, valid while the lock is held.
    api::projectResponse projectView(const ProjectRecord& p, bool viewsOfState = false) const;
    api::revisionResponse revisionView(const RevisionRecord& r) const;
    util::Result<RevisionRecord> importRevision(const std::vector<api::createProjectFile>& files, int64_t number);

    StoreOptions options_;
    ObjectStore& objects_;
    const Catalogue& catalogue_;
    mutable std::mutex mu_;
    StateRecord state_;
    // Listings encoded since the last change, by workspace ("w" and its id)
    // or, for all of a user's workspaces, by user ("u" and the user's id).
    mutable std::map<std::string, std::shared_ptr<const Body>> listings_;
    int64_t nextProject_ = 1, nextRevision_ = 1, nextLine_ = 1, nextIssue_ = 1;
};

}  // namespace devserver
