// Every command handler of the trellisfab tree. Each group's handlers live
// in that group's file (auth.cpp, project.cpp, ...).
#pragma once

#include "cli/command.h"
#include "cmd/env.h"

namespace cmd {

using cli::Args;
using cli::Command;
using util::Status;

// The handlers share one signature: Env and Command arrive by mutable reference, Args is
// read-only, and a failure comes back as the returned Status.
Status runLogin(Env& env, Command& c, const Args& args);
Status runLogout(Env& env, Command& c, const Args& args);
Status runAuthStatus(Env& env, Command& c, const Args& args);

Status runIssueList(Env& env, Command& c, const Args& args);
// Distinct from the function of the same name in cmd/issue/create.cpp, which sits in an unnamed
// namespace inside cmd::issue and takes an Invocation and its options. The two do not clash, but a
// change to one does not reach the other.
Status runIssueCreate(Env& env, Command& c, const Args& args);

Status runOrderList(Env& env, Command& c, const Args& args);
Status runOrderShow(Env& env, Command& c, const Args& args);

Status runPartSearch(Env& env, Command& c, const Args& args);

Status runProjectList(Env& env, Command& c, const Args& args);
Status runProjectShow(Env& env, Command& c, const Args& args);
Status runProjectCreate(Env& env, Command& c, const Args& args);
Status runProjectStatus(Env& env, Command& c, const Args& args);
Status runProjectWatch(Env& env, Command& c, const Args& args);
Status runRevisionCreate(Env& env, Command& c, const Args& args);
Status runRevisionList(Env& env, Command& c, const Args& args);

Status runBomList(Env& env, Command& c, const Args& args);
Status runBomSetPart(Env& env, Command& c, const Args& args);
Status runBomSetDnp(Env& env, Command& c, const Args& args);
Status runBomClearDnp(Env& env, Command& c, const Args& args);

Status runUpdate(Env& env, Command& c, const Args& args);

Status runWorkspaceList(Env& env, Command& c, const Args& args);

}  // namespace cmd
