// `workspace`: the workspaces the user belongs to.
#pragma once

#include "cmd/declare.h"

namespace cmd::workspace {

void addGroup(cli::Command& root, Env& env);

}  // namespace cmd::workspace
