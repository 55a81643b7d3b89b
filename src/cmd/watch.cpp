#include "cmd/handlers.h"

namespace cmd {

Status runProjectStatus(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runProjectWatch(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
