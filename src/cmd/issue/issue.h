// `issue`: issues raised on orders.
#pragma once

#include "cmd/declare.h"

namespace cmd::issue {

void addGroup(cli::Command& root, Env& env);

void addList(cli::Command& group, Env& env);
void addCreate(cli::Command& group, Env& env);

}  // namespace cmd::issue
