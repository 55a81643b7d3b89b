/*
 * Creates and lists the revisions of a project. Both commands build a client, turn the project
 * argument into an id and then work on that id's revisions path. Creation collects and uploads the
 * files first, because the request that makes the revision carries what the upload returned, and
 * then waits for the import or prints a hint. Progress goes to env.err and the result to env.out,
 * so the result can be piped.
 */
#include <fmt/format.h>

#include "api/project.h"
#include "cmd/files.h"
#include "cmd/handlers.h"
#include "cmd/helpers.h"
#include "cmd/projects.h"
#include "cmd/upload.h"

namespace cmd {

// An error wins over an import time, and an empty error text counts as none.
std::string revisionImportState(const api::revisionResponse& r) {
    if (r.EdaError && !r.EdaError->empty()) return "failed";
    if (r.ImportedAt) return "complete";
    return "importing";
}

std::string revisionToolText(const api::revisionResponse& r) { return r.EdaTool ? *r.EdaTool : "-"; }

Status runRevisionCreate(Env& env, Command& cmd, const Args& args) {
    auto c = projectClient(env);
    if (!c) return util::fail(c.error());
    cmd.setUsageOnFailure(false);

    const std::string& path = args.at(1);
    auto id = resolveProjectID(*c, args.at(0), env.opts.workspace);
    if (!id) return util::fail(id.error());

    auto files = collectFiles(path, env.err);
    if (!files) return util::fail(util::wrap("reading files", files.error()));
    if (files->empty()) return util::fail(util::errorf("no EDA files found at {}", path));

    env.err << fmt::format("Uploading {} file(s) as new revision for project {}...\n", files->size(), *id)
            << std::flush;
    auto stored = uploadFiles(env, *c, *files, std::nullopt);
    if (!stored) return util::fail(stored.error());

    api::createRevisionRequest req{std::move(*stored)};
    api::createProjectResponse resp;
    if (auto st = c->Post(projectPath(*id, "/revisions"), req, resp); !st)
        return util::fail(util::wrap("creating revision", st.error()));
    // The list is dropped before a wait that can last five minutes; clear alone would keep the
    // capacity.
    files->clear();
    files->shrink_to_fit();

    env.err << fmt::format("Revision created: {}\n", resp.RevisionID) << std::flush;

    if (env.opts.wait) {
        // A failed wait returns before any result is written, although the revision already exists
        // on the server.
        if (auto w = watchStatus(env, *c, resp.ProjectID, kImportWait); !w) return w;
    } else {
        printImportFollowUpCommands(env, resp.ProjectID);
    }

    if (env.opts.json) return writeJSON(env.out, resp);
    env.out << fmt::format("Project ID: {}\n", resp.ProjectID);
    return {};
}

Status runRevisionList(Env& env, Command& cmd, const Args& args) {
    auto c = projectClient(env);
    if (!c) return util::fail(c.error());
    cmd.setUsageOnFailure(false);

    auto id = resolveProjectID(*c, args.at(0), env.opts.workspace);
    if (!id) return util::fail(id.error());

    api::revisionsResponse list;
    if (auto st = c->Get(projectPath(*id, "/revisions"), list); !st) return st;

    if (env.opts.json) return writeJSON(env.out, list);

    if (!list.Revisions || list.Revisions->empty()) {
        env.out << "No revisions found.\n";
        return {};
    }
    std::string text = fmt::format("{:<8} {:<6} {:<20} {:<10} {}\n", "ID", "Rev", "Created", "Status", "EDA Tool");
    for (const auto& r : *list.Revisions) {
        // The widths repeat those of the header line; the time is padded to 20 by padRight,
        // outside the format string.
        text += fmt::format("{:<8} {:<6} {} {:<10} {}\n", r.ID, r.Number, padRight(formatTime(r.CreatedAt), 20),
                            revisionImportState(r), revisionToolText(r));
    }
    env.out << text;
    return {};
}

}  // namespace cmd
