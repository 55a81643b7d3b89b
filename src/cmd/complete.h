// Live completion: the values that only the platform knows (workspace slugs
// after --workspace, project names for a <project> argument), asked for by
// the hidden `__complete` command that the completion scripts call. A
// completion never reports a failure: not logged in, no answer, a refused
// call or a slow server all give no candidates.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "cmd/env.h"

namespace cmd {

// How long a completion waits for the platform before it offers nothing.
inline constexpr std::chrono::milliseconds kCompletionTimeLimit{2000};

// The value typed for a flag (long name and shorthand) among words, the last
// one given; empty when it is not there.
std::string typedFlagValue(const cli::Args& words, std::string_view name, std::string_view shorthand);

// Builds the client for the API origin in force without any flag (never an
// --api-url typed on the line being completed) and runs ask with it on a
// thread of its own; waits at most `limit`. Empty when the client cannot be
// built, ask finds nothing, or the time is up (the thread is then left to
// finish on its own, with nothing shared but what it owns).
std::vector<std::string> askPlatform(const Env& env, std::function<std::vector<std::string>(client::Client&)> ask,
                                     std::chrono::milliseconds limit = kCompletionTimeLimit);

// The workspace slugs of the logged-in user, in the server's order.
std::vector<std::string> workspaceSlugs(client::Client& c);
// The names of the projects a name lookup would search (the workspace's when
// one is given), in the server's order; names that a lookup would read as an
// id are left out.
std::vector<std::string> projectNames(client::Client& c, const std::string& workspace);

// Attaches live completion to a declared command: slugs for its --workspace
// value, project names for a <project> argument of its use line.
void addLiveCompletion(cli::Command& c, const Env& env);

}  // namespace cmd
