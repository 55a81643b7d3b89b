// `part`: the part catalogue.
#pragma once

#include "cmd/declare.h"

namespace cmd::part {

void addGroup(cli::Command& root, Env& env);

}  // namespace cmd::part
