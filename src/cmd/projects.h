// Shared pieces of the project commands: project lookup by id or name, the
// name rule of project creation, the import watch, the follow-up hint and
// the derived import state of a revision.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/project.h"
#include "client/client.h"
#include "cmd/env.h"
#include "util/error.h"

namespace cmd {

// A whole-text base-10 integer is the id (no API call, not validated);
// anything else is looked up by exact name in one listing call
// ("/v1/projects", plus "?workspace=" + slug unescaped when slug is set).
util::Result<int64_t> resolveProjectID(client::Client& c, const std::string& arg, const std::string& workspace);

// Result of projectExistsByName: the id of the first project with that name.
struct projectMatch {
    int64_t id = 0;
    bool found = false;
};

// Same listing call and match rule as resolveProjectID; any failure reports
// "not found" silently.
projectMatch projectExistsByName(client::Client& c, const std::string& name, const std::string& workspace);

// Non-empty, ASCII letters, digits, '-' and '_' only.
util::Status validateProjectName(std::string_view name);

// Polls "/v1/projects/<id>/status" every 2 seconds until the import is
// complete (success) or failed (error), with a spinner on a terminal and
// plain lines otherwise. A limit <= 0 means no limit.
util::Status watchStatus(Env& env, client::Client& c, int64_t projectID, std::chrono::nanoseconds limit);

// The hint written after an upload when the command does not wait.
void printImportFollowUpCommands(Env& env, int64_t projectID);

// The import wait of --wait.
inline constexpr std::chrono::minutes kImportWait{5};

// "failed", "complete" or "importing", as shown by `project revision list`.
std::string revisionImportState(const api::revisionResponse& r);
// The EDA tool as shown by the listing ("-" when the server sent none).
std::string revisionToolText(const api::revisionResponse& r);

// "/v1/projects/<id>" + suffix.
std::string projectPath(int64_t id, std::string_view suffix = "");

// The client every project command builds from the global options.
util::Result<client::Client> projectClient(Env& env);

}  // namespace cmd
