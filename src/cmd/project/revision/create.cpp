// project revision create: uploads design files as a new revision of an
// existing project.
#include <fmt/format.h>

#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "cmd/project/revision/revision.h"
#include "cmd/project/upload.h"

namespace cmd::project::revision {

namespace {

struct CreateOptions {
    std::string workspace;
    bool wait = false;
    bool json = false;
    std::string design;
    bool dryRun = false;
};

util::Status runRevisionCreate(Invocation& in, const CreateOptions& opts) {
    Env& env = in.env;
    // Nothing is sent: neither a login nor the project is needed.
    if (opts.dryRun) {
        in.endUsageText();
        return dryRunUpload(env, in.args.at(1), opts.design, opts.json);
    }
    auto c = in.client();
    if (!c) return util::fail(c.error());

    const std::string& path = in.args.at(1);
    auto id = resolveProjectID(in, *c, in.args.at(0), opts.workspace);
    if (!id) return util::fail(id.error());

    const int64_t project = *id;
    auto announce = [project](size_t count) {
        return fmt::format("Uploading {} file(s) as new revision for project {}...\n", count, project);
    };
    auto create = [&](std::vector<api::createProjectFile> stored) -> util::Result<api::createProjectResponse> {
        api::createRevisionRequest req{std::move(stored)};
        api::createProjectResponse resp;
        if (auto st = c->Post(projectPath(project, "/revisions"), req, resp); !st)
            return util::fail(util::wrap("creating revision", st.error()));
        env.err << fmt::format("Revision created: {}\n", resp.RevisionID) << std::flush;
        return resp;
    };
    return uploadThenCreate(env, *c, path, opts.design, std::nullopt, announce, create, opts.wait, opts.json);
}

}  // namespace

void addCreate(cli::Command& group, Env& env) {
    declare<CreateOptions>(
        group, env,
        {.use = "create <project> <path>",
         .shortHelp = "Upload EDA files as a new revision",
         .longHelp = "Upload EDA files as a new revision to an existing project.\n\n"
                     "The <project> argument is a numeric project ID or project name. The <path>\n"
                     "argument is a file or directory containing EDA files.",
         .examples = {"  trellisfab project revision create my-board ./kicad-project/",
                      "  trellisfab project revision create 42 board.kicad_pcb --wait",
                      "  trellisfab project revision create my-board ./files/ --workspace my-team"},
         .args = 2,
         .usage = Usage::UntilClientBuilt},
        runRevisionCreate, [](cli::Command& c, CreateOptions& o) {
            c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
            c.addFlag(cli::switchFlag("wait", "", &o.wait, "Wait for import to complete"));
            c.addFlag(jsonFlag(&o.json, "Output result as JSON"));
            c.addFlag(cli::textFlag("design", "", &o.design, "Upload only this design of the folder (its project or root schematic name)"));
            c.addFlag(cli::switchFlag("dry-run", "", &o.dryRun, "Show what would be uploaded, and why, without logging in or sending anything"));
        });
}

}  // namespace cmd::project::revision
