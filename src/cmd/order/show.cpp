// order show: one order's details.
#include "cmd/order/order.h"

namespace cmd::order {

namespace {

struct ShowOptions {
    bool json = false;
};

util::Status runOrderShow(Invocation&, const ShowOptions&) { return util::fail("not implemented yet"); }

}  // namespace

void addShow(cli::Command& group, Env& env) {
    declare<ShowOptions>(group, env,
                         {.use = "show <order-id>",
                          .shortHelp = "Show order details",
                          .examples = {"  trellisfab order show 26445", "  trellisfab order show 26445 --json"},
                          .args = 1,
                          .usage = Usage::UntilClientBuilt},
                         runOrderShow, [](cli::Command& c, ShowOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::order
