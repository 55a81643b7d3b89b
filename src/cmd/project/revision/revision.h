// `project revision`: new revisions of a project, and their listing.
#pragma once

#include <string>

#include "api/project.h"
#include "cmd/project/project.h"

namespace cmd::project::revision {

// "failed", "complete" or "importing", as shown by `project revision list`.
std::string revisionImportState(const api::revisionResponse& r);
// The EDA tool as shown by the listing ("-" when the server sent none).
std::string revisionToolText(const api::revisionResponse& r);

}  // namespace cmd::project::revision
