/*
 * Defines two order handlers that ignore their arguments and return failure statuses.
 */
#include "cmd/handlers.h"

namespace cmd {

Status runOrderList(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runOrderShow(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
