// project bom clear-dnp: takes the Do Not Place mark off one placement.
#include "cmd/project/bom/bom.h"

namespace cmd::project::bom {

namespace {

struct ClearDnpOptions {
    bool json = false;
};

util::Status runBomClearDnp(Invocation&, const ClearDnpOptions&) { return util::fail("not implemented yet"); }

}  // namespace

void addClearDnp(cli::Command& group, Env& env) {
    declare<ClearDnpOptions>(group, env,
                             {.use = "clear-dnp <bom-line-id> <ref>",
                              .shortHelp = "Clear Do Not Place (DNP) for a placement",
                              .examples = {"  trellisfab project bom clear-dnp 1001 C3",
                                           "  trellisfab project bom clear-dnp 1001 C3 --json"},
                              .args = 2,
                              .usage = Usage::Never},
                             runBomClearDnp, [](cli::Command& c, ClearDnpOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::project::bom
