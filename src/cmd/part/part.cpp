/*
 * Builds the part command group and attaches search to it.
 */
#include "cmd/part/part.h"

namespace cmd::part {

void addGroup(cli::Command& root, Env& env) {
    cli::Command& g = group(root, "part", "Search and inspect parts");
    addSearch(g, env);
}

}  // namespace cmd::part
