// project bom set-dnp: marks one placement of a BOM line Do Not Place.
#include "cmd/project/bom/bom.h"

namespace cmd::project::bom {

namespace {

struct SetDnpOptions {
    bool json = false;
};

util::Status runBomSetDnp(Invocation&, const SetDnpOptions&) { return util::fail("not implemented yet"); }

}  // namespace

void addSetDnp(cli::Command& group, Env& env) {
    declare<SetDnpOptions>(group, env,
                           {.use = "set-dnp <bom-line-id> <ref>",
                            .shortHelp = "Mark a placement as Do Not Place (DNP)",
                            .examples = {"  trellisfab project bom set-dnp 1001 C3", "  trellisfab project bom set-dnp 1001 C3 --json"},
                            .args = 2,
                            .usage = Usage::Never},
                           runBomSetDnp, [](cli::Command& c, SetDnpOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::project::bom
