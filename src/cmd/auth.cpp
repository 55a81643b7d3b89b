#include "cmd/handlers.h"

namespace cmd {

Status runLogin(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runLogout(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runAuthStatus(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
