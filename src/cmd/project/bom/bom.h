// `project bom`: a project's bill of materials and its edits.
#pragma once

#include "cmd/project/project.h"

namespace cmd::project::bom {

void addList(cli::Command& group, Env& env);
void addSetPart(cli::Command& group, Env& env);
void addSetDnp(cli::Command& group, Env& env);
void addClearDnp(cli::Command& group, Env& env);

}  // namespace cmd::project::bom
