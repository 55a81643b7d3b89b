#include "cmd/update.h"

namespace cmd {

namespace {

struct UpdateOptions {};

util::Status runUpdate(Invocation&, const UpdateOptions&) { return util::fail("not implemented yet"); }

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
