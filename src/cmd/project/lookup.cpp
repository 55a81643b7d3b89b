#include "cmd/project/lookup.h"

#include <optional>

#include <fmt/format.h>

#include "api/project.h"
#include "util/display.h"
#include "util/text.h"

namespace cmd::project {

namespace {

std::string listingPath(const std::string& workspace) {
    if (workspace.empty()) return "/v1/projects";
    return "/v1/projects?workspace=" + workspace;
}

// The first project named exactly `name` in the server's listing. A name
// that matches in another workspace than the user meant is the surprise the
// note guards against, so it comes before the call.
util::Result<std::optional<int64_t>> findProjectByName(Invocation& in, client::Client& c, const std::string& name,
                                                       const std::string& workspace) {
    if (!in.workspaceSource.empty())
        in.env.err << fmt::format("Using workspace {} (from {})\n", util::displayText(workspace), in.workspaceSource);
    api::projectsResponse list;
    TF_TRY(c.Get(listingPath(workspace), list));
    if (list.Projects) {
        for (const auto& p : *list.Projects) {
            if (p.Name == name) return std::optional<int64_t>(p.ID);
        }
    }
    return std::optional<int64_t>();
}

bool isNameChar(char ch) {
    // Explicit ranges do not depend on the locale, and bytes of multi-byte characters fall outside
    // them.
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

}  // namespace

std::string projectPath(int64_t id, std::string_view suffix) { return fmt::format("/v1/projects/{}{}", id, suffix); }

util::Result<int64_t> resolveProjectID(Invocation& in, client::Client& c, const std::string& arg,
                                       const std::string& workspace) {
    if (auto id = util::parseInt64(arg)) return *id;
    auto found = findProjectByName(in, c, arg, workspace);
    if (!found) return util::fail(util::wrap("looking up project by name", found.error()));
    if (!*found) return util::fail(util::errorf("project {} not found", util::quote(arg)));
    return **found;
}

ProjectMatch projectExistsByName(Invocation& in, client::Client& c, const std::string& name,
                                  const std::string& workspace) {
    auto found = findProjectByName(in, c, name, workspace);
    if (!found || !*found) return {};
    return ProjectMatch{**found, true};
}

util::Status validateProjectName(std::string_view name) {
    if (name.empty()) return util::fail("project name cannot be empty");
    for (char ch : name) {
        if (!isNameChar(ch))
            return util::fail(util::errorf(
                "invalid project name {}: only ASCII letters, digits, hyphens, and underscores are allowed",
                util::quote(name)));
    }
    return {};
}

}  // namespace cmd::project
