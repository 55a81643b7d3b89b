// Following a project's import: the polling loop shared by `project watch`
// and the --wait of the upload commands, and the hint written when the
// command does not wait.
#pragma once

#include <chrono>
#include <cstdint>

#include "api/project.h"
#include "client/client.h"
#include "cmd/env.h"
#include "util/error.h"

namespace cmd::project {

// Polls "/v1/projects/<id>/status" every 2 seconds until the import is
// complete (success) or failed (error), with a spinner on a terminal and
// plain lines otherwise. A limit <= 0 means no limit.
util::Status watchStatus(Env& env, client::Client& c, int64_t projectID, std::chrono::nanoseconds limit);

// The hint written after an upload when the command does not wait.
void printImportFollowUpCommands(Env& env, int64_t projectID);

// The end of an upload command once the revision exists: with wait, the
// import followed to its end (kImportWait at most), else the follow-up
// hint; then the answer as JSON, or the "Project ID: N" line.
util::Status followImport(Env& env, client::Client& c, const api::createProjectResponse& resp, bool wait, bool json);

// The import wait of --wait.
inline constexpr std::chrono::minutes kImportWait{5};

}  // namespace cmd::project
