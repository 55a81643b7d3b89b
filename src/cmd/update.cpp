// update: downloads the latest published build and puts it in place of the
// running executable (the work is in src/update/).
#include "cmd/update.h"

#include "update/update.h"

namespace cmd {

namespace {

struct UpdateOptions {};

util::Status runUpdate(Invocation& in, const UpdateOptions&) {
    auto exe = TF_TRY(update::executablePath());
    return update::installLatest(TRELLISFAB_RELEASE_URL, exe, in.env.err, update::kPackageInfoDir,
                                 util::certificateEnvironment(in.env.getenv));
}

}  // namespace

void addUpdate(cli::Command& root, Env& env) {
    declare<UpdateOptions>(root, env,
                           {.use = "update",
                            .shortHelp = "Update the CLI to the latest version",
                            .examples = {"  trellisfab update"},
                            .usage = Usage::Never},
                           runUpdate);
}

}  // namespace cmd
