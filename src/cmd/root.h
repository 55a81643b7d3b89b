// The trellisfab command tree: the root with the global options, and every
// group under it.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/env.h"

namespace cmd {

// The version set once in the build (project() in CMakeLists.txt).
inline constexpr const char* kVersion = TRELLISFAB_VERSION;

// Builds the whole trellisfab tree bound to env (handlers capture env).
std::unique_ptr<cli::Command> NewRootCommand(Env& env);

}  // namespace cmd
