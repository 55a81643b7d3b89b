// `order`: the orders of a workspace.
#pragma once

#include "cmd/declare.h"

namespace cmd::order {

void addGroup(cli::Command& root, Env& env);

void addList(cli::Command& group, Env& env);
void addShow(cli::Command& group, Env& env);

}  // namespace cmd::order
