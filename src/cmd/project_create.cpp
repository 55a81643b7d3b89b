/*
 * Creates a project from local design files and, on request, waits for its import. The name is
 * checked locally and then looked up on the server before files are read and uploaded, so a bad or
 * taken name normally costs no upload. The upload must come before the create request, which
 * carries its result. Progress and hints go to env.err; the id or JSON goes to env.out at the very
 * end.
 */
#include <fmt/format.h>

#include "api/project.h"
#include "cmd/files.h"
#include "cmd/handlers.h"
#include "cmd/helpers.h"
#include "cmd/projects.h"
#include "cmd/upload.h"
#include "util/text.h"

namespace cmd {

namespace {

std::string chooseDifferentNameHint(const std::string& name, const std::string& path) {
    return "To create a new project, choose a different name:\n\n" +
           fmt::format("  trellisfab project create \"{}-v2\" {}\n\n", name, path);
}

}  // namespace

void printImportFollowUpCommands(Env& env, int64_t projectID) {
    env.err << fmt::format(
                   "\nImport is processing.\n"
                   "Next commands:\n"
                   "  trellisfab project watch {0}\n"
                   "  trellisfab project show {0}\n",
                   projectID)
            << std::flush;
}

Status runProjectCreate(Env& env, Command& cmd, const Args& args) {
    // Set before the first check, so even an invalid name is reported without the usage text.
    cmd.setUsageOnFailure(false);
    const std::string& name = args.at(0);
    const std::string& path = args.at(1);
    const std::string& workspace = env.opts.workspace;

    if (auto v = validateProjectName(name); !v) return v;

    auto c = projectClient(env);
    if (!c) return util::fail(c.error());

    // This lookup treats its own failures as "not found", so a miss proves nothing; the create
    // request below still has to handle a taken name.
    if (auto existing = projectExistsByName(*c, name, workspace); existing.found) {
        env.err << fmt::format("\nProject {} already exists (ID: {}).\n\n", util::quote(name), existing.id)
                << "To upload new files as a revision:\n\n"
                << fmt::format("  trellisfab project revision create {} {}\n\n", existing.id, path)
                << chooseDifferentNameHint(name, path) << std::flush;
        return util::fail("project name already taken");
    }

    auto files = collectFiles(path, env.err);
    if (!files) return util::fail(util::wrap("reading files", files.error()));
    if (files->empty()) return util::fail(util::errorf("no EDA files found at {}", path));

    env.err << fmt::format("Uploading {} file(s)...\n", files->size()) << std::flush;
    auto stored = uploadFiles(env, *c, *files, workspace);
    if (!stored) return util::fail(stored.error());

    api::createProjectRequest req{name, workspace, std::move(*stored)};
    api::createProjectResponse resp;
    if (auto st = c->Post("/v1/projects", req, resp); !st) {
        // Reached when the lookup missed the project or it appeared in the meantime. No id is
        // known here, so the revision hint is left out.
        if (st.error().text().find("ProjectAlreadyExists") != std::string::npos) {
            env.err << fmt::format("\nProject {} already exists.\n\n", util::quote(name))
                    << chooseDifferentNameHint(name, path) << std::flush;
            return util::fail("project name already taken");
        }
        return util::fail(util::wrap("creating project", st.error()));
    }
    // The file contents are no longer needed.
    files->clear();
    // clear() destroys the elements but keeps the vector's capacity; this asks for that to be
    // released too, before a wait that may be long.
    files->shrink_to_fit();

    env.err << fmt::format("Project created (ID: {}, revision: {})\n", resp.ProjectID, resp.RevisionID) << std::flush;

    if (env.opts.wait) {
        // A failed or timed-out wait returns before anything reaches env.out; the project exists
        // by then, and its id is in the line already written to env.err.
        if (auto w = watchStatus(env, *c, resp.ProjectID, kImportWait); !w) return w;
    } else {
        printImportFollowUpCommands(env, resp.ProjectID);
    }

    if (env.opts.json) return writeJSON(env.out, resp);
    env.out << fmt::format("Project ID: {}\n", resp.ProjectID);
    return {};
}

}  // namespace cmd
