/*
 * Defines a part search handler that returns a failure status.
 */
#include "cmd/handlers.h"

namespace cmd {

Status runPartSearch(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
