// Finding a project by id or name, and the rule for new project names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/client.h"
#include "cmd/declare.h"
#include "util/error.h"

namespace cmd::project {

// A whole-text base-10 integer is the id (no API call, not validated);
// anything else is looked up by exact name in one listing call
// ("/v1/projects", plus "?workspace=" + slug unescaped when slug is set).
// When the workspace is a default (in.workspaceSource), a name lookup first
// says on standard error which workspace it searches and why.
util::Result<int64_t> resolveProjectID(Invocation& in, client::Client& c, const std::string& arg,
                                       const std::string& workspace);

// Result of projectExistsByName: the id of the first project with that name.
struct ProjectMatch {
    int64_t id = 0;
    bool found = false;
};

// Same listing call and match rule as resolveProjectID; any failure reports
// "not found" silently.
ProjectMatch projectExistsByName(Invocation& in, client::Client& c, const std::string& name,
                                  const std::string& workspace);

// Non-empty, ASCII letters, digits, '-' and '_' only.
util::Status validateProjectName(std::string_view name);

// "/v1/projects/<id>" + suffix.
std::string projectPath(int64_t id, std::string_view suffix = "");

}  // namespace cmd::project
