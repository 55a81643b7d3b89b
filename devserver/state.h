// The platform's state as it is seeded and persisted: one JSON document with
// the users and, per workspace, its members, projects (with revisions and
// BOMs), orders, issues and issue comments. The seed fixture and the saved
// state file share this form, so a saved state can serve as a seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/order.h"
#include "api/project.h"
#include "json/record.h"

namespace devserver {

using json::field;

struct UserRecord {
    int64_t ID = 0;
    std::string Name;
    std::string Email;
    static constexpr auto jsonFields() {
        using T = UserRecord;
        return std::tuple{field("id", &T::ID), field("name", &T::Name), field("email", &T::Email)};
    }
};

struct PlacementRecord {
    std::string Ref;
    bool DNP = false;
    static constexpr auto jsonFields() {
        using T = PlacementRecord;
        return std::tuple{field("ref", &T::Ref), field("dnp", &T::DNP)};
    }
};

// One BOM line with its placements and the chosen catalogue part. In a seed,
// a line without "status" is matched against the catalogue at start, and a
// "partMpn" without "partId" is looked up in the catalogue.
struct BomLineRecord {
    int64_t ID = 0;
    std::optional<std::string> Value;
    std::optional<std::string> Footprint;
    std::optional<std::string> Description;
    std::vector<PlacementRecord> Placements;
    std::string Status;  // "resolved", "unresolved" or "error"
    std::optional<int64_t> PartID;
    std::optional<std::string> PartMpn;
    std::optional<std::string> PartManufacturer;
    std::optional<std::string> PartDescription;
    static constexpr auto jsonFields() {
        using T = BomLineRecord;
        return std::tuple{field("id", &T::ID),
                          field("value", &T::Value),
                          field("footprint", &T::Footprint),
                          field("description", &T::Description),
                          field("placements", &T::Placements),
                          field("status", &T::Status, json::OmitEmpty),
                          field("partId", &T::PartID, json::OmitEmpty),
                          field("partMpn", &T::PartMpn, json::OmitEmpty),
                          field("partManufacturer", &T::PartManufacturer, json::OmitEmpty),
                          field("partDescription", &T::PartDescription, json::OmitEmpty)};
    }
};

// A revision and the outcome of its import. The outcome is decided when the
// revision is created; queuedUntilMs and readyAtMs (milliseconds since
// 1970) say when it becomes visible: "queued" before queuedUntilMs,
// "processing" before readyAtMs, then "complete" or "failed" (failed when
// edaError is set). A seed may leave both at 0: imported long ago.
struct RevisionRecord {
    int64_t ID = 0;
    int64_t Number = 0;
    std::string CreatedAt;
    int64_t QueuedUntilMs = 0;
    int64_t ReadyAtMs = 0;
    std::optional<std::string> ImportedAt;
    std::optional<std::string> EdaTool;
    std::optional<std::string> EdaError;
    std::optional<std::string> Message;
    std::vector<api::createProjectFile> Files;
    std::vector<BomLineRecord> BomLines;
    static constexpr auto jsonFields() {
        using T = RevisionRecord;
        return std::tuple{field("id", &T::ID),
                          field("number", &T::Number),
                          field("createdAt", &T::CreatedAt),
                          field("queuedUntilMs", &T::QueuedUntilMs),
                          field("readyAtMs", &T::ReadyAtMs),
                          field("importedAt", &T::ImportedAt),
                          field("edaTool", &T::EdaTool),
                          field("edaError", &T::EdaError),
                          field("message", &T::Message),
                          field("files", &T::Files),
                          field("bomLines", &T::BomLines)};
    }
};

struct ProjectRecord {
    int64_t ID = 0;
    std::string Name;
    std::string Description;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::vector<RevisionRecord> Revisions;  // in number order
    static constexpr auto jsonFields() {
        using T = ProjectRecord;
        return std::tuple{field("id", &T::ID),
                          field("name", &T::Name),
                          field("description", &T::Description),
                          field("createdAt", &T::CreatedAt),
                          field("updatedAt", &T::UpdatedAt),
                          field("revisions", &T::Revisions)};
    }
};

struct CommentRecord {
    int64_t IssueID = 0;
    int64_t AuthorID = 0;
    std::string Body;
    std::string CreatedAt;
    static constexpr auto jsonFields() {
        using T = CommentRecord;
        return std::tuple{field("issueId", &T::IssueID), field("authorId", &T::AuthorID), field("body", &T::Body),
                          field("createdAt", &T::CreatedAt)};
    }
};

struct WorkspaceRecord {
    int64_t ID = 0;
    std::string Slug;
    std::string Name;
    std::vector<int64_t> Members;  // user ids
    std::vector<ProjectRecord> Projects;
    std::vector<api::orderResponse> Orders;
    std::vector<api::issueResponse> Issues;
    std::vector<CommentRecord> Comments;
    static constexpr auto jsonFields() {
        using T = WorkspaceRecord;
        return std::tuple{field("id", &T::ID),           field("slug", &T::Slug),
                          field("name", &T::Name),       field("members", &T::Members),
                          field("projects", &T::Projects), field("orders", &T::Orders),
                          field("issues", &T::Issues),   field("comments", &T::Comments)};
    }
};

struct StateRecord {
    int64_t DefaultUser = 0;  // the user the login page signs in
    std::vector<UserRecord> Users;
    std::vector<WorkspaceRecord> Workspaces;
    static constexpr auto jsonFields() {
        using T = StateRecord;
        return std::tuple{field("defaultUser", &T::DefaultUser), field("users", &T::Users),
                          field("workspaces", &T::Workspaces)};
    }
};

}  // namespace devserver
