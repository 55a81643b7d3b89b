// project revision create: uploads design files as a new revision of an
// existing project.
#include <fmt/format.h>

#include "cmd/files.h"
#include "cmd/helpers.h"
#include "cmd/project/import.h"
#include "cmd/project/lookup.h"
#include "cmd/project/revision/revision.h"
#include "cmd/project/upload.h"

namespace cmd::project::revision {

namespace {

struct CreateOptions {
    std::string workspace;
    bool wait = false;
    bool json = false;
};

util::Status runRevisionCreate(Invocation& in, const CreateOptions& opts) {
    Env& env = in.env;
    auto c = in.client();
    if (!c) return util::fail(c.error());

    const std::string& path = in.args.at(1);
    auto id = resolveProjectID(in, *c, in.args.at(0), opts.workspace);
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
    files->clear();
    files->shrink_to_fit();

    env.err << fmt::format("Revision created: {}\n", resp.RevisionID) << std::flush;

    return followImport(env, *c, resp, opts.wait, opts.json);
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
        });
}

}  // namespace cmd::project::revision
