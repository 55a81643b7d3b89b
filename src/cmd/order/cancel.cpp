// order cancel: asks the platform to cancel an order (a POST without a
// body) and shows the order as the answer leaves it.
#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/order/order.h"
#include "util/display.h"
#include "util/text.h"

namespace cmd::order {

namespace {

struct CancelOptions {
    bool json = false;
};

util::Status runOrderCancel(Invocation& in, const CancelOptions& opts) {
    auto c = in.client();
    if (!c) return util::fail(c.error());

    const std::string& arg = in.args.at(0);
    auto id = util::parseInt64(arg);
    if (!id) return util::fail(util::errorf("invalid order ID {}: must be a number", util::quote(arg)));

    api::orderResponse o;
    if (auto st = c->Post(fmt::format("/platform/v1/orders/{}/cancel", *id), client::noBody, o); !st) return st;
    if (opts.json) return writeJSON(in.env.out, o);
    in.env.out << fmt::format("Order {} is now {}.\n", o.ID, util::displayText(o.Status));
    return {};
}

}  // namespace

void addCancel(cli::Command& group, Env& env) {
    declare<CancelOptions>(group, env,
                           {.use = "cancel <order-id>",
                            .shortHelp = "Cancel an order",
                            .examples = {"  trellisfab order cancel 26445", "  trellisfab order cancel 26445 --json"},
                            .args = 1,
                            .usage = Usage::UntilClientBuilt},
                           runOrderCancel, [](cli::Command& c, CancelOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::order
