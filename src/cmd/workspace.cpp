#include "cmd/handlers.h"

namespace cmd {

Status runWorkspaceList(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
