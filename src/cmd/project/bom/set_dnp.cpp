// project bom set-dnp: marks one placement of a BOM line Do Not Place.
#include "cmd/project/bom/bom.h"
#include "cmd/project/bom/placement.h"

namespace cmd::project::bom {

namespace {

// Marks a placement Do Not Place by handing the two arguments and the JSON flag to
// runPlacementDnpMutation with the value fixed at true.
struct SetDnpOptions {
    bool json = false;
};

// Reading positions 0 and 1 relies on the count of 2 declared in addSetDnp; at() throws if an
// argument is absent.
util::Status runBomSetDnp(Invocation& in, const SetDnpOptions& opts) {
    return runPlacementDnpMutation(in, in.args.at(0), in.args.at(1), true, opts.json);
}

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
