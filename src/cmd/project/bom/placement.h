// The shared body of `project bom set-dnp` and `clear-dnp`.
#pragma once

#include <string>

#include "cmd/declare.h"
#include "util/error.h"

namespace cmd::project::bom {

// Sets the Do Not Place mark of one placement (the reference designator ref
// on the BOM line bomLineArg) to dnp, and reports the state the server
// answered with: one "REF  DNP|Fit" line, or the answer as JSON.
util::Status runPlacementDnpMutation(Invocation& in, const std::string& bomLineArg, const std::string& ref, bool dnp,
                                     bool json);

}  // namespace cmd::project::bom
