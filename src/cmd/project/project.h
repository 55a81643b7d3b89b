// `project`: projects, their imports, BOMs and revisions.
#pragma once

#include "cmd/declare.h"

namespace cmd::project {

// Creates the `project` group under root and fills it through the functions declared below.
void addGroup(cli::Command& root, Env& env);

}  // namespace cmd::project
