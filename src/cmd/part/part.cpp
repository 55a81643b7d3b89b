#include "cmd/part/part.h"

namespace cmd::part {

// The commands of the group, in their files beside this one.
void addSearch(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    group(root, "part", "Search and inspect parts", [&env](cli::Command& g) {
        addSearch(g, env);
    });
}

}  // namespace cmd::part
