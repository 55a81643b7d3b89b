/*
 * Turns a project argument into a numeric ID, checks project names, and prints the project list
 * and the details of one project. The show command gets a client, resolves its argument, fetches
 * the project and, when that has a revision, asks for its status in a second request. Resolving an
 * argument and testing whether a name exists share one search, which scans the server's listing on
 * this side. The first failed step ends a command with its error, except the status request, whose
 * failure is ignored.
 */
#include <optional>

#include <fmt/format.h>

#include "api/project.h"
#include "cmd/handlers.h"
#include "cmd/helpers.h"
#include "cmd/projects.h"
#include "util/text.h"

namespace cmd {

namespace {

std::string listingPath(const std::string& workspace) {
    if (workspace.empty()) return "/v1/projects";
    return "/v1/projects?workspace=" + workspace;
}

// The first project named exactly `name` in the server's listing.
util::Result<std::optional<int64_t>> findProjectByName(client::Client& c, const std::string& name,
                                                       const std::string& workspace) {
    api::projectsResponse list;
    auto st = c.Get(listingPath(workspace), list);
    if (!st) return util::fail(st.error());
    if (list.Projects) {
        for (const auto& p : *list.Projects) {
            if (p.Name == name) return std::optional<int64_t>(p.ID);
        }
    }
    // An empty optional inside a successful result means that no project matched. A failed request
    // returns an error instead, so callers must test both levels.
    return std::optional<int64_t>();
}

// Compares ASCII ranges directly, so the locale plays no part and the bytes of a multi-byte UTF-8
// character are rejected.
bool isNameChar(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

}  // namespace

// The suffix must bring its own slash: 42 with "/status" gives /v1/projects/42/status.
std::string projectPath(int64_t id, std::string_view suffix) { return fmt::format("/v1/projects/{}{}", id, suffix); }

util::Result<client::Client> projectClient(Env& env) {
    return client::Client::FromCredentials(env.opts.apiURL, env.opts.verbose, env.err);
}

util::Result<int64_t> resolveProjectID(client::Client& c, const std::string& arg, const std::string& workspace) {
    // Numbers win over names: 42 is returned as an ID without a request, so a project whose name
    // is 42 cannot be reached by that name here.
    if (auto id = util::parseInt64(arg)) return *id;
    auto found = findProjectByName(c, arg, workspace);
    if (!found) return util::fail(util::wrap("looking up project by name", found.error()));
    if (!*found) return util::fail(util::errorf("project {} not found", util::quote(arg)));
    return **found;
}

projectMatch projectExistsByName(client::Client& c, const std::string& name, const std::string& workspace) {
    auto found = findProjectByName(c, name, workspace);
    if (!found || !*found) return {};
    return projectMatch{**found, true};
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

Status runProjectList(Env& env, Command&, const Args&) {
    auto c = projectClient(env);
    if (!c) return util::fail(c.error());

    api::projectsResponse list;
    auto st = c->Get("/v1/projects?workspace=" + env.opts.workspace, list);
    if (!st) return st;

    if (env.opts.json) return writeJSON(env.out, list);

    if (!list.Projects || list.Projects->empty()) {
        env.out << "No projects found.\n";
        return {};
    }
    std::string text = fmt::format("{:<8} {:<4} {}\n", "ID", "Rev", "Name");
    for (const auto& p : *list.Projects) {
        std::string rev = p.LatestRevisionNumber ? std::to_string(*p.LatestRevisionNumber) : "-";
        text += fmt::format("{:<8} {:<4} {}\n", p.ID, rev, p.Name);
    }
    env.out << text;
    return {};
}

Status runProjectShow(Env& env, Command& cmd, const Args& args) {
    auto c = projectClient(env);
    if (!c) return util::fail(c.error());
    // Set after the client check, so it covers the lookup and the requests below but not a failure
    // to get a client.
    cmd.setUsageOnFailure(false);

    auto id = resolveProjectID(*c, args.at(0), env.opts.workspace);
    if (!id) return util::fail(id.error());

    api::projectResponse p;
    auto st = c->Get(projectPath(*id), p);
    if (!st) return st;

    if (env.opts.json) return writeJSON(env.out, p);

    std::string text;
    text += fmt::format("Project:  {}\n", p.Name);
    text += fmt::format("ID:       {}\n", p.ID);
    if (!p.Description.empty()) text += fmt::format("Desc:     {}\n", p.Description);
    text += fmt::format("Created:  {}\n", formatTime(p.CreatedAt));
    text += fmt::format("Updated:  {}\n", formatTime(p.UpdatedAt));

    if (p.LatestRevisionNumber) {
        text += fmt::format("\nRevision: {}\n", *p.LatestRevisionNumber);
        // Written before the status call, so a slow status answer still
        // leaves the details on screen.
        env.out << text;
        // Emptied because the write at the end would otherwise print the details a second time.
        text.clear();
        api::projectStatusResponse s;
        // When the status request fails, the import lines are left out and the command still
        // succeeds.
        if (c->Get(projectPath(*id, "/status"), s)) {
            text += fmt::format("Import:   {}\n", s.Status);
            if (s.Message && !s.Message->empty()) text += fmt::format("Message:  {}\n", *s.Message);
        }
    } else {
        text += "\nRevision: none (upload may have failed)\n";
        text += "\nTo upload files to this project:\n\n";
        // Prints the resolved number, so the suggested command fits even when the project was
        // given by name.
        text += fmt::format("  trellisfab project revision create {} <path>\n\n", *id);
    }
    env.out << text;
    return {};
}

}  // namespace cmd
