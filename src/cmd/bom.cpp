/*
 * Each bom handler here ignores its environment, command and arguments and returns a failed
 * Status, so nothing is sent or written.
 */
#include "cmd/handlers.h"

namespace cmd {

Status runBomList(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runBomSetPart(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runBomSetDnp(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runBomClearDnp(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
