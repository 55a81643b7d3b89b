/*
 * Both handlers ignore their arguments and return a failure with a fixed message.
 */
#include "cmd/handlers.h"

namespace cmd {

Status runIssueList(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runIssueCreate(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
