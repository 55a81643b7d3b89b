// `auth`: log in through the browser, show the stored login, log out.
#pragma once

#include "cmd/declare.h"

namespace cmd::auth {

void addGroup(cli::Command& root, Env& env);

}  // namespace cmd::auth
