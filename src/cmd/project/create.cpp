// project create: uploads a folder's (or one file's) design files and
// creates a project from them, optionally waiting for the import.
#include <fmt/format.h>

#include "api/project.h"
#include "client/errors.h"
#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "cmd/project/project.h"
#include "cmd/project/upload.h"
#include "util/text.h"

namespace cmd::project {

namespace {

struct CreateOptions {
    std::string workspace;
    bool wait = false;
    bool json = false;
    std::string design;
    bool dryRun = false;
};

// For "my-board" and "./kicad-project/" the suggested command is: trellisfab project create
// "my-board-v2" ./kicad-project/. Both places that find the name taken share this text.
std::string chooseDifferentNameHint(const std::string& name, const std::string& path) {
    return "To create a new project, choose a different name:\n\n" +
           fmt::format("  trellisfab project create \"{}-v2\" {}\n\n", name, path);
}

util::Status runProjectCreate(Invocation& in, const CreateOptions& opts) {
    Env& env = in.env;
    const std::string& name = in.args.at(0);
    const std::string& path = in.args.at(1);
    const std::string& workspace = opts.workspace;

    if (auto v = validateProjectName(name); !v) return v;
    if (opts.dryRun) return dryRunUpload(env, path, opts.design, opts.json);

    auto c = in.client();
    if (!c) return util::fail(c.error());

    if (auto existing = projectExistsByName(in, *c, name, workspace); existing.found) {
        env.err << fmt::format("\nProject {} already exists (ID: {}).\n\n", util::quote(name), existing.id)
                << "To upload new files as a revision:\n\n"
                << fmt::format("  trellisfab project revision create {} {}\n\n", existing.id, path)
                << chooseDifferentNameHint(name, path) << std::flush;
        return util::fail("project name already taken");
    }

    auto announce = [](size_t count) { return fmt::format("Uploading {} file(s)...\n", count); };
    auto create = [&](std::vector<api::createProjectFile> stored) -> util::Result<api::createProjectResponse> {
        api::createProjectRequest req{name, workspace, std::move(stored)};
        api::createProjectResponse resp;
        if (auto st = c->Post("/v1/projects", req, resp); !st) {
            if (client::hasErrorCode(st.error(), "ProjectAlreadyExists")) {
                env.err << fmt::format("\nProject {} already exists.\n\n", util::quote(name))
                        << chooseDifferentNameHint(name, path) << std::flush;
                return util::fail("project name already taken");
            }
            return util::fail(util::wrap("creating project", st.error()));
        }
        env.err << fmt::format("Project created (ID: {}, revision: {})\n", resp.ProjectID, resp.RevisionID)
                << std::flush;
        return resp;
    };
    return uploadThenCreate(env, *c, path, opts.design, workspace, announce, create, opts.wait, opts.json);
}

}  // namespace

void addCreate(cli::Command& group, Env& env) {
    declare<CreateOptions>(
        group, env,
        {.use = "create <name> <path>",
         .shortHelp = "Upload EDA files and create a new project",
         .longHelp = "Upload EDA files and create a new project.\n\n"
                     "The <name> argument is the project name. The <path> argument is a file or\n"
                     "directory containing EDA files. When given a directory, all recognized EDA\n"
                     "files in it are uploaded, with the files that its schematics and projects\n"
                     "name in sub-folders. A folder of several designs needs --design NAME.\n\n"
                     "Supported formats:\n"
                     "  KiCad         .kicad_pro, .kicad_pcb, .kicad_sch\n"
                     "  Eagle         .brd, .sch (XML format only)\n"
                     "  Altium / CircuitMaker / CircuitStudio\n"
                     "                .PcbDoc, .SchDoc, .PrjPcb\n"
                     "  IPC-2581      .cvg\n"
                     "  BOM           .csv\n\n"
                     "Project names may only contain ASCII letters, digits, hyphens, and underscores.",
         .examples = {"  trellisfab project create my-board ./kicad-project/",
                      "  trellisfab project create my-board-v2 board.kicad_pcb --wait",
                      "  trellisfab project create my-board ./files/ --workspace my-team --json",
                      "  trellisfab project create my-amp ./ecc83/ --design ecc83-pp -w my-team",
                      "  trellisfab project create my-board ./files/ -w my-team --dry-run"},
         .args = 2,
         .usage = Usage::Never},
        runProjectCreate, [](cli::Command& c, CreateOptions& o) {
            c.addFlag(workspaceFlag(&o.workspace, "Workspace slug", true));
            c.addFlag(cli::switchFlag("wait", "", &o.wait, "Wait for import to complete"));
            c.addFlag(jsonFlag(&o.json, "Output result as JSON"));
            c.addFlag(cli::textFlag("design", "", &o.design, "Upload only this design of the folder (its project or root schematic name)"));
            c.addFlag(cli::switchFlag("dry-run", "", &o.dryRun, "Show what would be uploaded, and why, without logging in or sending anything"));
        });
}

}  // namespace cmd::project
