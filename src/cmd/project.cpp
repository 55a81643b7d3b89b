#include "cmd/handlers.h"

namespace cmd {

Status runProjectList(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runProjectShow(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
