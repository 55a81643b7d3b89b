// `order`: the orders of a workspace.
#pragma once

#include "cmd/declare.h"

namespace cmd::order {

void addGroup(cli::Command& root, Env& env);

}  // namespace cmd::order
