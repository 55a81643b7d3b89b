// `project`: projects, their imports, BOMs and revisions.
#pragma once

#include "cmd/declare.h"

namespace cmd::project {

// Creates the `project` group under root and fills it through the functions declared below.
void addGroup(cli::Command& root, Env& env);

void addList(cli::Command& group, Env& env);
void addShow(cli::Command& group, Env& env);
void addCreate(cli::Command& group, Env& env);
void addStatus(cli::Command& group, Env& env);
void addWatch(cli::Command& group, Env& env);

}  // namespace cmd::project

namespace cmd::project::bom {
// Receives the `project` group, not the root, so its commands nest one level deeper.
void addGroup(cli::Command& project, Env& env);
}

namespace cmd::project::revision {
void addGroup(cli::Command& project, Env& env);
}
