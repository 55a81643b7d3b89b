// project watch: follows an import until it completes, fails or times out.
#include "cmd/project/import.h"
#include "cmd/project/lookup.h"
#include "cmd/project/project.h"

namespace cmd::project {

namespace {

// The fields hold what the flags write; without --timeout the limit stays kImportWait, the same
// one project create passes for --wait.
struct WatchOptions {
    std::string workspace;
    std::chrono::nanoseconds timeout = kImportWait;
};

util::Status runProjectWatch(Invocation& in, const WatchOptions& opts) {
    auto c = TF_TRY(in.client());
    auto id = TF_TRY(resolveProjectID(in, c, in.args.at(0), opts.workspace));
    return watchStatus(in.env, c, id, opts.timeout);
}

}  // namespace

void addWatch(cli::Command& group, Env& env) {
    declare<WatchOptions>(group, env,
                          {.use = "watch <project>",
                           .shortHelp = "Watch import status until completion",
                           .examples = {"  trellisfab project watch my-board --workspace my-team",
                                        "  trellisfab project watch 42 --timeout 10m"},
                           .args = 1,
                           .usage = Usage::Never},
                          runProjectWatch, [](cli::Command& c, WatchOptions& o) {
                              c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
                              c.addFlag(cli::durationFlag("timeout", "", &o.timeout, "Maximum time to wait for import"));
                          });
}

}  // namespace cmd::project
