// `issue`: issues raised on orders.
#pragma once

#include "cmd/declare.h"

namespace cmd::issue {

void addGroup(cli::Command& root, Env& env);

}  // namespace cmd::issue
