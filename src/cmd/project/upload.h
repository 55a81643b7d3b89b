// The upload session: one upload-URL request, then each file's bytes PUT to
// its storage URL with up to three attempts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/project.h"
#include "client/client.h"
#include "cmd/env.h"
#include "cmd/files.h"
#include "util/error.h"

namespace cmd::project {

inline constexpr int kUploadAttempts = 3;

// Uploads files (not empty) and returns the stored keys in slot order. A
// workspace of nullopt leaves "workspace" out of the upload-URL request.
// Progress lines and pauses go through env.
util::Result<std::vector<api::createProjectFile>> uploadFiles(Env& env, client::Client& c,
                                                              const std::vector<fileEntry>& files,
                                                              const std::optional<std::string>& workspace);

}  // namespace cmd::project
