// `auth`: log in through the browser, show the stored login, log out.
#pragma once

#include "cmd/declare.h"

namespace cmd::auth {

void addGroup(cli::Command& root, Env& env);

void addLogin(cli::Command& group, Env& env);
void addLogout(cli::Command& group, Env& env);
void addStatus(cli::Command& group, Env& env);
void addToken(cli::Command& group, Env& env);

}  // namespace cmd::auth
