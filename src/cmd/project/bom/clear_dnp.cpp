// project bom clear-dnp: takes the Do Not Place mark off one placement.
#include "cmd/project/bom/bom.h"
#include "cmd/project/bom/placement.h"

namespace cmd::project::bom {

namespace {

struct ClearDnpOptions {
    bool json = false;
};

// Passes the BOM line ID and the reference, 1001 and C3 in the examples, to the placement
// mutation; false is the DNP state asked for. Reading positions 0 and 1 relies on the two
// arguments declared below.
util::Status runBomClearDnp(Invocation& in, const ClearDnpOptions& opts) {
    return runPlacementDnpMutation(in, in.args.at(0), in.args.at(1), false, opts.json);
}

}  // namespace

void addClearDnp(cli::Command& group, Env& env) {
    // The --json switch writes through a pointer into the options object, which is how the choice
    // reaches runBomClearDnp.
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
