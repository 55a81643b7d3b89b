#include "cmd/handlers.h"

namespace cmd {

Status runRevisionCreate(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

Status runRevisionList(Env&, Command&, const Args&) { return util::fail("not implemented yet"); }

}  // namespace cmd
