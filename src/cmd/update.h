// `update`: replaces the running executable with the latest published build.
#pragma once

#include "cmd/declare.h"

namespace cmd {

void addUpdate(cli::Command& root, Env& env);

}  // namespace cmd
