#include "cmd/part/part.h"

namespace cmd::part {

// The commands of the group, in their files beside this one.
void addSearch(cli::Command& group, Env& env);

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "part", "Search and inspect parts");
    addSearch(g, env);
}

}  // namespace cmd::part
