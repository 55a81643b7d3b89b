#include "cmd/order/order.h"

namespace cmd::order {

// The commands of the group, in their files beside this one.
void addList(cli::Command& group, Env& env);
void addShow(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    group(root, "order", "View orders", [&env](cli::Command& g) {
        addList(g, env);
        addShow(g, env);
    });
}

}  // namespace cmd::order
