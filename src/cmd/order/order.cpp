/*
 * Builds the order command group and attaches its two subcommands.
 */
#include "cmd/order/order.h"

namespace cmd::order {

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "order", "View orders");
    addList(g, env);
    addShow(g, env);
}

}  // namespace cmd::order
