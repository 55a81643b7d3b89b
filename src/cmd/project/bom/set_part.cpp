// project bom set-part: chooses the part of one BOM line.
#include "cmd/project/bom/bom.h"

namespace cmd::project::bom {

namespace {

struct SetPartOptions {
    bool json = false;
};

util::Status runBomSetPart(Invocation&, const SetPartOptions&) { return util::fail("not implemented yet"); }

}  // namespace

void addSetPart(cli::Command& group, Env& env) {
    declare<SetPartOptions>(group, env,
                            {.use = "set-part <bom-line-id> <part-id>",
                             .shortHelp = "Set the part for a BOM line",
                             .examples = {"  trellisfab project bom set-part 1003 5001",
                                          "  trellisfab project bom set-part 1003 5001 --json"},
                             .args = 2,
                             .usage = Usage::Never},
                            runBomSetPart, [](cli::Command& c, SetPartOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::project::bom
