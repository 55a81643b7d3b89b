// project status: the import state once, with an exit code a script can
// poll on (0 complete, 1 failed, 2 still importing).
#include <fmt/format.h>

#include "api/project.h"
#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "cmd/project/project.h"
#include "util/display.h"

namespace cmd::project {

namespace {

struct StatusOptions {
    std::string workspace;
    bool json = false;
};

util::Status runProjectStatus(Invocation& in, const StatusOptions& opts) {
    auto c = TF_TRY(in.client());
    auto id = TF_TRY(resolveProjectID(in, c, in.args.at(0), opts.workspace));

    api::projectStatusResponse s;
    TF_TRY(c.Get(projectPath(id, "/status"), s));

    if (opts.json) {
        TF_TRY(writeJSON(in.env.out, s));
    } else {
        std::string text = fmt::format("Project {}: {}\n", s.ProjectID, util::displayText(s.Status));
        if (s.Message && !s.Message->empty()) text += fmt::format("  {}\n", util::displayText(*s.Message));
        in.env.out << text;
    }

    if (s.Status == "failed") {
        std::string msg = "import failed";
        if (s.Message && !s.Message->empty()) msg += ": " + util::displayText(*s.Message);
        return util::fail(exitError(1, msg));
    }
    if (s.Status == "complete") return {};
    return util::fail(exitError(2, ""));
}

}  // namespace

void addStatus(cli::Command& group, Env& env) {
    declare<StatusOptions>(group, env,
                           {.use = "status <project>",
                            .shortHelp = "Check import status for a project",
                            .longHelp = "Check import status for a project (by numeric ID or name).\n\n"
                                        "Exit codes:\n"
                                        "  0  import complete\n"
                                        "  1  import failed (or other error)\n"
                                        "  2  import still in progress\n\n"
                                        "This makes it easy to script polling (a failed import ends the script\n"
                                        "with exit code 1):\n"
                                        "  until trellisfab project status my-board; do\n"
                                        "    [ $? -eq 2 ] || exit 1\n"
                                        "    sleep 5\n"
                                        "  done",
                            .examples = {"  trellisfab project status my-board --workspace my-team",
                                         "  trellisfab project status 42 --json"},
                            .args = 1,
                            .usage = Usage::Never},
                           runProjectStatus, [](cli::Command& c, StatusOptions& o) {
                               c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
                               c.addFlag(jsonFlag(&o.json));
                           });
}

}  // namespace cmd::project
