// `api`: one authenticated request to any path of the API, for endpoints
// that have no command yet and for scripts.
#pragma once

#include "cmd/declare.h"

namespace cmd {

void addAPI(cli::Command& root, Env& env);

}  // namespace cmd
