// The workspace a command uses when --workspace is not given: the
// TRELLISFAB_WORKSPACE variable, else the `workspace` setting. Every command
// with a --workspace flag gets it through the flag itself (see declare), so
// no handler looks for it.
#pragma once

#include <optional>
#include <string>

#include "cmd/env.h"
#include "util/error.h"

namespace cmd {

inline constexpr const char* kWorkspaceVariable = "TRELLISFAB_WORKSPACE";

struct DefaultWorkspace {
    std::string slug;
    std::string source;  // "config" or "TRELLISFAB_WORKSPACE", as the notes show it
};

// The variable when it is set and not empty (checked as `config set` checks
// a slug), else the stored setting, else nullopt. A broken settings file is
// an error ("reading settings: %w").
util::Result<std::optional<DefaultWorkspace>> defaultWorkspace(const Env& env);

}  // namespace cmd
