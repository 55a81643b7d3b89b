#include "cmd/order/order.h"

namespace cmd::order {

// The commands of the group, in their files beside this one.
void addCancel(cli::Command& group, Env& env);
void addList(cli::Command& group, Env& env);
void addShow(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "order", "View and cancel orders");
    addCancel(g, env);
    addList(g, env);
    addShow(g, env);
}

}  // namespace cmd::order
